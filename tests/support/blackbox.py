"""Helpers for black-box tests of the built program: running it and reading its records, and
a scripted WebSocket server on raw sockets, so every byte on the wire is the test's own.

Ports: start the program with "-p 0" and read the port it chose from its listening record
(`Proxy.listening_port`); a server of the test binds port 0 itself. `free_port` only remains
for older tests: a port found free may be taken before the program binds it."""

import base64
import hashlib
import json
import os
import signal
import socket
import struct
import subprocess
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
BIN = os.environ.get("ZOVI_PROXY_BIN", "zovi-proxy")

# Generous, for a loaded two-core machine running the sanitized build; a passing test waits
# far less.
TIMEOUT = 20.0

TEXT, BINARY, CLOSE, PING, PONG = 1, 2, 8, 9, 10


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- The WebSocket wire, both ways --------------------------------------------------------

def accept_key(key):
    return base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()


def read_head(conn):
    """The request head up to the empty line, as (request line, lower-case headers); None when
    the peer closed first. Bytes after the head stay unread."""
    data = b""
    while not data.endswith(b"\r\n\r\n"):
        chunk = conn.recv(1)
        if not chunk:
            return None
        data += chunk
    lines = data[:-4].decode().split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers


def upgrade_answer(headers, extra=b"Sec-WebSocket-Protocol: zovi-1\r\n"):
    return (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Accept: " + accept_key(headers["sec-websocket-key"]).encode() + b"\r\n" +
            extra + b"\r\n")


def recv_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError(f"stream ended after {len(data)} of {n} bytes")
        data += chunk
    return data


class Frame:
    """One frame as it was on the wire: `raw` holds every byte, `payload` the unmasked data."""

    def __init__(self, raw, fin, rsv, opcode, mask, payload):
        self.raw, self.fin, self.rsv, self.opcode, self.mask, self.payload = raw, fin, rsv, opcode, mask, payload

    @staticmethod
    def read(conn):
        head = recv_exactly(conn, 2)
        length = head[1] & 0x7F
        extra = b""
        if length == 126:
            extra = recv_exactly(conn, 2)
            length = struct.unpack(">H", extra)[0]
        elif length == 127:
            extra = recv_exactly(conn, 8)
            length = struct.unpack(">Q", extra)[0]
        mask = recv_exactly(conn, 4) if head[1] & 0x80 else None
        data = recv_exactly(conn, length)
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(data)) if mask else data
        return Frame(head + extra + (mask or b"") + data, bool(head[0] & 0x80), head[0] & 0x70, head[0] & 0x0F,
                     mask, payload)

    @staticmethod
    def encode(opcode, payload, fin=True, mask=None):
        """A frame's bytes; unmasked (as a server sends) unless `mask` gives the four key bytes."""
        first = bytes([(0x80 if fin else 0) | opcode])
        bit = 0x80 if mask else 0
        n = len(payload)
        if n < 126:
            length = bytes([bit | n])
        elif n < 65536:
            length = bytes([bit | 126]) + struct.pack(">H", n)
        else:
            length = bytes([bit | 127]) + struct.pack(">Q", n)
        if mask:
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        return first + length + (mask or b"") + payload


def close_payload(status, reason=b""):
    return struct.pack(">H", status) + reason


class ScriptedServer:
    """Accepts WebSocket upgrades on 127.0.0.1, records each request, answers 101.

    `delay` holds back the answer; `on_open(conn)` runs after the answer (default: wait for
    the peer to close). `upgrade=False` records the request and answers nothing."""

    def __init__(self, delay=0.0, on_open=None, upgrade=True):
        self.delay = delay
        self.on_open = on_open
        self.upgrade = upgrade
        self.requests = []
        self.failures = []  # what went wrong in a connection's script
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.got_request = threading.Event()
        self._stop = False
        threading.Thread(target=self._serve, daemon=True).start()

    def url(self, path="/"):
        return f"ws://127.0.0.1:{self.port}{path}"

    def _serve(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        with conn:
            conn.settimeout(TIMEOUT)
            head = read_head(conn)
            if head is None:
                return
            line, headers = head
            self.requests.append({"line": line, "headers": headers})
            self.got_request.set()
            time.sleep(self.delay)
            if not self.upgrade:
                return
            conn.sendall(upgrade_answer(headers))
            try:
                if self.on_open:
                    self.on_open(conn)
                else:
                    while conn.recv(4096):
                        pass
            except Exception as e:  # reported by the test through `failures`
                self.failures.append(repr(e))

    def close(self):
        self._stop = True
        self.sock.close()


def start_on_free_port(start, make_args, attempts=5):
    """Starts the program with a port of its own: `start(*make_args(port))` with a port that was
    free a moment ago, and again with another when some other process took it first. Gives the
    program, listening, and its port."""
    for _ in range(attempts):
        port = free_port()
        proxy = start(*make_args(port))
        if proxy.wait_until_listening(port):
            return proxy, port
    raise AssertionError("every port tried was taken before the program could listen on it")


# --- The program -------------------------------------------------------------------------

class Proxy:
    """The program running in a temporary working directory. Two threads read its standard
    output and error as they come, so it never blocks on a full pipe (an error record with its
    stack trace can be larger than the pipe) while the test waits on something else."""

    def __init__(self, args, cwd, home=None, env=None):
        environment = dict(os.environ)
        environment["HOME"] = str(home or cwd)
        for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
            environment.pop(name, None)
        environment.update(env or {})
        self.proc = subprocess.Popen([BIN] + list(args), cwd=cwd, env=environment,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._changed = threading.Condition()
        self._out = b""
        self._err = b""
        self._open = 2
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "_out"), daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stderr, "_err"), daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, name):
        while chunk := os.read(stream.fileno(), 65536):
            with self._changed:
                setattr(self, name, getattr(self, name) + chunk)
                self._changed.notify_all()
        with self._changed:
            self._open -= 1
            self._changed.notify_all()

    @property
    def out(self):
        with self._changed:
            return self._out

    @property
    def err(self):
        with self._changed:
            return self._err

    def _pump(self, timeout):
        """Waits up to `timeout` for more output; False when both streams have ended."""
        with self._changed:
            if self._open == 0:
                return False
            self._changed.wait(timeout)
            return True

    def records(self):
        """The records of every complete line so far; a line still being written is left out."""
        complete = self.out[:self.out.rfind(b"\n") + 1].decode()
        return [json.loads(line) for line in complete.splitlines() if line.startswith("{")]

    def wait_for_record(self, msg, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for record in self.records():
                if record["msg"] == msg:
                    return record
            if self.proc.poll() is not None and not self._pump(0):
                break
            self._pump(0.05)
        raise AssertionError(f"no record {msg!r}; stdout={self.out!r} stderr={self.err!r}")

    def listening_port(self, timeout=TIMEOUT):
        """The port of the listening record ("Started TCP server listener")."""
        return int(self.wait_for_record("Started TCP server listener", timeout)["addr"].rsplit(":", 1)[1])

    def listens_on(self, port):
        """True when this process has a TCP socket listening on `port` (read from /proc)."""
        inodes = set()
        fd_dir = f"/proc/{self.proc.pid}/fd"
        try:
            for fd in os.listdir(fd_dir):
                target = os.readlink(os.path.join(fd_dir, fd))
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            return False
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    rows = f.read().splitlines()[1:]
            except OSError:
                continue
            for row in rows:
                fields = row.split()
                local, state, inode = fields[1], fields[3], fields[9]
                if state == "0A" and inode in inodes and int(local.rsplit(":", 1)[1], 16) == port:
                    return True
        return False

    def wait_until_listening(self, port, timeout=TIMEOUT):
        """True once the program listens on `port`; False when it ended because another process
        had the port; an assertion error otherwise."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.listens_on(port):
                return True
            if self.proc.poll() is not None:
                for reader in self._readers:
                    reader.join(timeout)
                if b"address already in use" in (self.out + self.err).lower():
                    return False
                break
            self._pump(0.05)
        raise AssertionError(f"not listening on {port}; stdout={self.out!r} stderr={self.err!r}")

    def wait_for_stderr(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and text.encode() not in self.err:
            self._pump(0.05)
        assert text.encode() in self.err, self.err

    def signal(self, number):
        self.proc.send_signal(number)

    def finish(self, timeout=TIMEOUT):
        """Waits for the program to end and for the rest of its output; its exit status."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        finally:
            for reader in self._readers:
                reader.join()
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.finish(TIMEOUT)
            except subprocess.TimeoutExpired:
                pass


class Programs:
    """Starts the program for a test, in `cwd` and with `first` before each call's own
    arguments, and stops every one it started when the test ends:

        @pytest.fixture
        def run(tmp_path):
            with Programs(tmp_path, "--no-log-files") as start:
                yield start
    """

    def __init__(self, cwd, *first):
        self.cwd = cwd
        self.first = list(first)
        self.started = []

    def __call__(self, *args, cwd=None, **kwargs):
        p = Proxy(self.first + list(args), cwd=cwd or self.cwd, **kwargs)
        self.started.append(p)
        return p

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for p in self.started:
            p.stop()
