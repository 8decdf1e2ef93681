"""What the program shows of others' texts: no password from a target URL or proxy setting that
does not parse, and no byte that a terminal would act on, on standard output, standard error or
in the log files."""

import os
import socket
import subprocess
import threading

import pytest

from blackbox import BIN, Proxy

# Bytes a terminal acts on: ESC, BEL, other C0 controls but line feed and tab, DEL, and the C1
# controls in their UTF-8 form.
RAW_CONTROLS = [bytes([b]) for b in range(0x20) if b not in (0x09, 0x0A)] + [b"\x7f"] + [
    chr(c).encode() for c in range(0x80, 0xA0)]

# A reason phrase that would retitle the terminal and turn it red.
HOSTILE = "\x1b]0;PWNED\x07\x1b[31mRED"
HOSTILE_SHOWN = r"\x1b]0;PWNED\a\x1b[31mRED"


def assert_no_raw_controls(data):
    found = [c for c in RAW_CONTROLS if c in data]
    assert not found, (found, data)


def run_to_end(args, cwd, env=None, timeout=30):
    environment = dict(os.environ, HOME=str(cwd))
    for name in ("HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"):
        environment.pop(name, None)
    environment.update(env or {})
    done = subprocess.run([BIN, *args], cwd=cwd, env=environment, capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def everything_shown(tmp_path, out, err):
    """Standard output, standard error and both log files, as one byte string."""
    files = [tmp_path / "zovi-proxy.log", tmp_path / "zovi-proxy.err.log"]
    return out + err + b"".join(f.read_bytes() for f in files if f.exists())


class ScriptedHttpProxy:
    """Answers every CONNECT request on 127.0.0.1 with one fixed status line."""

    def __init__(self, status_line):
        self.status_line = status_line
        self.requests = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.requests.append(data)
                conn.sendall(self.status_line + b"\r\nProxy-Authenticate: Basic\r\n\r\n")

    def close(self):
        self.sock.close()


# A password with a byte that keeps the URL from parsing: blank, "#", "?", "/", tab.
@pytest.mark.parametrize("between", [" ", "#", "?", "/", "\t"])
def test_password_of_an_unparsable_target_is_never_shown(tmp_path, between):
    target = f"ws://radio:hunter{between}s3cr3t@127.0.0.1:1/rig"
    status, out, err = run_to_end(["-a", "127.0.0.1", "-p", "0", "-u", target], tmp_path)
    assert err.startswith(b"Error: error starting application: invalid Hamlib proxy server target URL: "
                          b"ws://xxxxx@127.0.0.1:1/rig - parse "), err
    shown = everything_shown(tmp_path, out, err)
    assert (tmp_path / "zovi-proxy.err.log").exists()
    assert b"hunter" not in shown and b"s3cr3t" not in shown, shown


def test_password_of_an_unparsable_proxy_setting_is_never_shown(tmp_path):
    secret_proxy = {"HTTP_PROXY": "http://user:hunter s3cr3t@127.0.0.1:1"}
    # Tested at start-up: the error reaches standard error.
    status, out, err = run_to_end(["-t", "-a", "127.0.0.1", "-p", "0", "-u", "ws://radio.example/"], tmp_path,
                                  env=secret_proxy)
    assert b"invalid proxy address http://xxxxx@127.0.0.1:1: " in err, err
    shown = everything_shown(tmp_path, out, err)

    # Met by a relay: the error reaches the records on standard output and in the log file.
    p = Proxy(["-a", "127.0.0.1", "-p", "0", "-u", "ws://radio.example/"], cwd=tmp_path, env=secret_proxy)
    try:
        port = p.listening_port()
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            record = p.wait_for_record("Error handling TCP connection", timeout=20)
        assert "invalid proxy address http://xxxxx@127.0.0.1:1: " in record["error"]
    finally:
        p.stop()
    shown += everything_shown(tmp_path, p.out, p.err)
    assert b"hunter" not in shown and b"s3cr3t" not in shown, shown


@pytest.mark.parametrize("reason,shown", [
    (HOSTILE, HOSTILE_SHOWN),
    # C1 controls as UTF-8: a one-character CSI and a next-line.
    ("\u009b31mRED\u0085", r"\u009b31mRED\u0085"),
    ("a\rb\x7fc\x00d", r"a\rb\x7fc\x00d"),
])
def test_reason_phrase_of_a_proxy_is_escaped_on_standard_error(tmp_path, reason, shown):
    proxy = ScriptedHttpProxy(b"HTTP/1.1 407 " + reason.encode())
    try:
        status, out, err = run_to_end(
            ["-t", "-a", "127.0.0.1", "-p", "0", "-u", "ws://radio.example/"], tmp_path,
            env={"HTTP_PROXY": f"http://127.0.0.1:{proxy.port}"})
    finally:
        proxy.close()
    assert proxy.requests and proxy.requests[0].startswith(b"CONNECT radio.example:80 HTTP/1.1\r\n")
    assert err.startswith(b"Error: error starting application: error testing Hamlib proxy connection: "), err
    assert shown.encode() in err, err
    assert_no_raw_controls(err)
    # The records carry the text as JSON strings, which escape the C0 controls their own way.
    assert b"\x1b" not in out and b"\x07" not in out and b"\r" not in out and b"\x00" not in out
    assert_no_raw_controls((tmp_path / "zovi-proxy.err.log").read_bytes())


@pytest.mark.parametrize("target,shown", [
    ("ws://radio" + HOSTILE + "/", "ws://radio" + HOSTILE_SHOWN + "/"),
    ("ws://radio\r\x7f\x1b[2J/", r"ws://radio\r\x7f\x1b[2J/"),
])
def test_target_with_control_bytes_is_escaped_on_standard_error(tmp_path, target, shown):
    status, out, err = run_to_end(["-n", "-a", "127.0.0.1", "-p", "0", "-u", target], tmp_path)
    expected = f"Error: error starting application: invalid Hamlib proxy server target URL: {shown} - parse \"{shown}\": "
    assert err.startswith(expected.encode()), err
    assert_no_raw_controls(err)


@pytest.mark.parametrize("args,message", [
    # A command word and a level name are quoted the same way: what cannot be printed escaped.
    (["-n", "\u0600x"], 'unknown command "\\u0600x" for "zovi-proxy"'),
    (["-n", "\x1b[31mx"], 'unknown command "\\x1b[31mx" for "zovi-proxy"'),
    (["--bogus\x1b]0;x\x07"], "unknown flag: --bogus\\x1b]0;x\\a"),
    (["-p", "4\x1b"], 'invalid argument "4\\x1b" for "-p, --port" flag: parsing "4\\x1b": invalid syntax'),
])
def test_command_line_errors_escape_what_cannot_be_printed(tmp_path, args, message):
    status, out, err = run_to_end(args, tmp_path)
    assert err.decode().startswith(f"Error: {message}\n"), err
    assert_no_raw_controls(err)


@pytest.mark.parametrize("level,shown", [
    ("\u0600x", '"\\u0600x"'),
    ("\x1b]0;PWNED\x07", '"\\x1b]0;PWNED\\a"'),
])
def test_invalid_log_level_is_quoted_like_a_command_word(tmp_path, level, shown):
    status, out, err = run_to_end(["-n", "-l", level, "-u", ""], tmp_path)
    assert err.decode().startswith(f"Invalid log level: unrecognized level: {shown}\n"), err
    assert_no_raw_controls(err)


def test_configuration_error_escapes_the_path(tmp_path):
    status, out, err = run_to_end(["--config", "missing\x1b[31m.yaml", "version"], tmp_path)
    assert status == 1
    assert err.startswith(b"error reading configuration file: open missing\\x1b[31m.yaml: "), err
    assert_no_raw_controls(err)
