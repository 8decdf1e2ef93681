"""The relay seen from both wires: a Hamlib client on the program's TCP port and a scripted
WebSocket server on raw sockets, so every byte the program sends and receives is checked."""

import queue
import socket

import pytest

from blackbox import BINARY, CLOSE, Frame, Programs, ScriptedServer, TEXT, TIMEOUT, close_payload, recv_exactly


@pytest.fixture
def run(tmp_path):
    with Programs(tmp_path, "--no-log-files", "-a", "127.0.0.1", "-p", "0") as start:
        yield start


def scripted(script):
    """A server whose connections run `script(conn, frames)`; `frames` collects every frame the
    program sent, in order."""
    frames = []
    server = ScriptedServer(on_open=lambda conn: script(conn, frames))
    return server, frames


def hamlib_client(proxy):
    conn = socket.create_connection(("127.0.0.1", proxy.listening_port()), timeout=TIMEOUT)
    conn.settimeout(TIMEOUT)
    return conn


def read_to_end(conn):
    data = b""
    while chunk := conn.recv(4096):
        data += chunk
    return data


def assert_masked(frame, fin, opcode, payload):
    assert (frame.fin, frame.rsv, frame.opcode, frame.payload) == (fin, 0, opcode, payload)
    assert frame.mask is not None, "a client frame must be masked"
    header = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    header += bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big")
    masked = bytes(b ^ frame.mask[i % 4] for i, b in enumerate(payload))
    assert frame.raw == header + frame.mask + masked


def test_commands_and_answers_are_relayed_byte_for_byte(run):
    long_command = b"w " + bytes(range(32, 127)) * 16 + b"\n"  # 1523 bytes: two frames
    odd_command = b"\xff\x00\xd8\x80 not UTF-8\n"
    answers = [b"14250000\n", b"RPRT 0\n", b"\xfe\x01 raw\n"]
    done = queue.Queue()

    def script(conn, frames):
        for _ in range(4):
            frames.append(Frame.read(conn))
        for answer in answers:
            conn.sendall(Frame.encode(TEXT, answer))
        conn.sendall(Frame.encode(BINARY, b"refused\n"))  # logged, never written to the client
        conn.sendall(Frame.encode(TEXT, b"last\n"))
        done.put(True)
        while conn.recv(4096):
            pass

    server, frames = scripted(script)
    try:
        p = run("-l", "debug", "-u", server.url("/rig"))
        client = hamlib_client(p)
        client.sendall(b"f\n" + long_command[:700])
        client.sendall(long_command[700:] + odd_command)
        assert done.get(timeout=TIMEOUT)
        expected = b"".join(answers) + b"last\n"
        assert recv_exactly(client, len(expected)) == expected

        assert server.requests[0]["line"] == "GET /rig HTTP/1.1"
        assert server.requests[0]["headers"]["sec-websocket-protocol"] == "zovi-1"
        assert_masked(frames[0], True, TEXT, b"f\n")
        assert_masked(frames[1], False, TEXT, long_command[:1024])
        assert_masked(frames[2], True, 0, long_command[1024:])
        assert_masked(frames[3], True, TEXT, odd_command)
        assert len({f.mask for f in frames}) == 4, "each frame needs a fresh mask"
        assert p.wait_for_record("Binary WebSocket messages not supported")["messageType"] == 2
        assert not server.failures
    finally:
        server.close()


@pytest.mark.parametrize("status", [1000, 1001, 4000])
def test_the_servers_close_ends_the_clients_connection(run, status):
    answered = queue.Queue()

    def script(conn, frames):
        conn.sendall(Frame.encode(CLOSE, close_payload(status, b"bye")))
        frames.append(Frame.read(conn))
        answered.put(read_to_end(conn))

    server, frames = scripted(script)
    try:
        p = run("-u", server.url())
        client = hamlib_client(p)
        assert read_to_end(client) == b"", "the client's connection must end"
        assert answered.get(timeout=TIMEOUT) == b"", "nothing may follow the close frame"
        assert_masked(frames[0], True, CLOSE, close_payload(status))
        record = "Hamlib proxy server WebSocket connection closed"
        if status == 4000:
            record += " unexpectedly"
        p.wait_for_record(record)
        assert not server.failures
    finally:
        server.close()


def test_the_clients_leaving_sends_a_normal_close(run):
    seen = queue.Queue()

    def script(conn, frames):
        frames.append(Frame.read(conn))
        frames.append(Frame.read(conn))
        seen.put(True)

    server, frames = scripted(script)
    try:
        p = run("-u", server.url())
        client = hamlib_client(p)
        client.sendall(b"q\n")
        client.shutdown(socket.SHUT_WR)
        assert seen.get(timeout=TIMEOUT)
        assert_masked(frames[0], True, TEXT, b"q\n")
        assert_masked(frames[1], True, CLOSE, close_payload(1000, b"Hamlib proxy client connection closed"))
        p.wait_for_record("Hamlib proxy client connection closed")
        client.close()
        assert not server.failures
    finally:
        server.close()
