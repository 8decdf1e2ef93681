"""Helpers for black-box tests of the built program: running it, reading its records, and a
scripted WebSocket server that records what each client sent."""

import base64
import hashlib
import json
import os
import select
import signal
import socket
import subprocess
import threading
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
BIN = os.environ.get("ZOVI_PROXY_BIN", "zovi-proxy")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ScriptedServer:
    """Accepts WebSocket upgrades on 127.0.0.1, records each request, answers 101.

    `delay` holds back the answer; `on_open(conn)` runs after the answer (default: wait for
    the peer to close)."""

    def __init__(self, delay=0.0, on_open=None):
        self.delay = delay
        self.on_open = on_open
        self.requests = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.got_request = threading.Event()
        self._stop = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self._stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            head = data.split(b"\r\n\r\n", 1)[0].decode()
            lines = head.split("\r\n")
            headers = {}
            for line in lines[1:]:
                k, _, v = line.partition(":")
                headers[k.strip().lower()] = v.strip()
            self.requests.append({"line": lines[0], "headers": headers})
            self.got_request.set()
            time.sleep(self.delay)
            accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] + GUID).encode()).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            if self.on_open:
                self.on_open(conn)
            else:
                try:
                    while conn.recv(4096):
                        pass
                except OSError:
                    pass

    def close(self):
        self._stop = True
        self.sock.close()


class Proxy:
    """The program running in a temporary working directory, with its output collected."""

    def __init__(self, args, cwd, home=None, env=None):
        environment = dict(os.environ)
        environment["HOME"] = str(home or cwd)
        for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
            environment.pop(name, None)
        environment.update(env or {})
        self.proc = subprocess.Popen([BIN] + list(args), cwd=cwd, env=environment,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.out = b""
        self.err = b""

    def _pump(self, timeout):
        ready, _, _ = select.select([self.proc.stdout, self.proc.stderr], [], [], timeout)
        for stream in ready:
            chunk = os.read(stream.fileno(), 65536)
            if stream is self.proc.stdout:
                self.out += chunk
            else:
                self.err += chunk
        return bool(ready)

    def records(self):
        return [json.loads(line) for line in self.out.decode().splitlines() if line.startswith("{")]

    def wait_for_record(self, msg, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for record in self.records():
                if record["msg"] == msg:
                    return record
            if self.proc.poll() is not None and not self._pump(0):
                break
            self._pump(0.05)
        raise AssertionError(f"no record {msg!r}; stdout={self.out!r} stderr={self.err!r}")

    def wait_for_stderr(self, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and text.encode() not in self.err:
            self._pump(0.05)
        assert text.encode() in self.err, self.err

    def signal(self, number):
        self.proc.send_signal(number)

    def finish(self, timeout=10.0):
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise
        self.out += out
        self.err += err
        return self.proc.returncode

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.finish(5)
            except subprocess.TimeoutExpired:
                pass
