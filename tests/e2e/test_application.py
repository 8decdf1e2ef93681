"""Start-up, launcher links, the local port choice, shutdown by signal and redaction, observed
from outside the running program."""

import signal
import socket
from urllib.parse import unquote

import pytest

from blackbox import Programs, Proxy, ScriptedServer, free_port


@pytest.fixture
def server():
    s = ScriptedServer()
    yield s
    s.close()


@pytest.fixture
def run(tmp_path):
    with Programs(tmp_path, "--no-log-files") as start:
        yield start


EVERY_ADDRESS = "Listening on every network address; anyone who can reach this machine can control the rig"
INSECURE_TLS = "Server certificate checks are off; any server can pose as the Zovi server"
UNKNOWN_KEY = "Unknown configuration key ignored"


def connect_and_wait(port, server, timeout=5.0):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout):
        assert server.got_request.wait(timeout)


def test_start_records_come_in_order_and_a_signal_closes_once(run, server):
    port = free_port()
    p = run("-t", "-p", str(port), "-u", f"ws://127.0.0.1:{server.port}/rig")
    p.wait_for_record("Using Zovi server")
    p.signal(signal.SIGINT)
    assert p.finish() == 0
    assert p.err.decode() == "Caught signal: 2\n"
    msgs = [r["msg"] for r in p.records()]
    assert msgs == [
        "Application starting",
        "No configuration file found",
        "Testing connection to Hamlib proxy server",
        "Connection to Hamlib proxy server tested successfully",
        "Started TCP server listener",
        EVERY_ADDRESS,
        "Application started",
        "Using Zovi server",
        "Application shutting down",
        "Application shut down",
    ]
    start = p.records()[0]
    assert list(start)[:4] == ["level", "ts", "caller", "msg"]
    assert [k for k in start if k in ("version", "timestamp", "hash")] == ["version", "timestamp", "hash"]
    assert p.records()[4]["addr"] == f"127.0.0.1:{port}" or p.records()[4]["addr"].endswith(f":{port}")


def test_sigterm_prints_its_number_and_exits_zero(run, server):
    p = run("-a", "127.0.0.1", "-p", str(free_port()), "-u", f"ws://127.0.0.1:{server.port}/")
    p.wait_for_record("Application started")
    p.signal(signal.SIGTERM)
    assert p.finish() == 0
    assert p.err.decode() == "Caught signal: 15\n"


def test_signal_during_slow_connection_test_does_not_stop_start_up(run):
    slow = ScriptedServer(delay=1.5)
    try:
        p = run("-t", "-a", "127.0.0.1", "-p", str(free_port()), "-u", f"ws://127.0.0.1:{slow.port}/")
        assert slow.got_request.wait(10)
        p.signal(signal.SIGINT)
        p.wait_for_stderr("Caught signal: 2\n")
        p.wait_for_record("Application started")
        assert p.proc.poll() is None
        p.signal(signal.SIGTERM)
        assert p.finish() == 0
        assert p.err.decode() == "Caught signal: 2\nCaught signal: 15\n"
        assert [r["msg"] for r in p.records()].count("Application shutting down") == 1
    finally:
        slow.close()


def test_launcher_link_chooses_port_and_canonical_query(run, server):
    port = free_port()
    target = f" \t zovi-proxy://ws://127.0.0.1:{server.port}/radio?b=2&proxyPort={port}&a=1;c=x%20y&bad=%zz&proxyPort=9\n"
    p = run("-a", "127.0.0.1", "-p", str(free_port()), "-u", target)
    using = p.wait_for_record("Using Zovi server")
    assert using["targetUrl"] == f"ws://127.0.0.1:{server.port}/radio?a=1&b=2&c=x+y"
    connect_and_wait(port, server)
    assert server.requests[0]["line"] == "GET /radio?a=1&b=2&c=x+y HTTP/1.1"


@pytest.mark.parametrize("prefix", ["zovi-proxy:", "zovi-proxy://zovi-proxy:"])
def test_both_launcher_prefixes_are_removed(run, server, prefix):
    port = free_port()
    p = run("-a", "127.0.0.1", "-u", f"{prefix}ws://127.0.0.1:{server.port}/x?proxyPort={port}")
    assert p.wait_for_record("Using Zovi server")["targetUrl"] == f"ws://127.0.0.1:{server.port}/x"
    connect_and_wait(port, server)


@pytest.mark.parametrize("value,error", [
    ("0", None), ("65536", None), ("-5", None),
    ("abc", 'parsing "abc": invalid syntax'),
    ("a%22b%0A", 'parsing "a\\"b\\n": invalid syntax'),
])
def test_unusable_proxy_port_falls_back_to_configured_port(run, server, value, error):
    fallback = free_port()
    p = run("-a", "127.0.0.1", "-p", str(fallback), "-u", f"ws://127.0.0.1:{server.port}/?proxyPort={value}")
    record = p.wait_for_record("invalid proxy port specified in URL, using fallback")
    assert record["level"] == "error"
    assert list(record)[4:7] == ["proxyPort", "fallbackProxyPort", "error"]
    assert (record["proxyPort"], record["fallbackProxyPort"], record["error"]) == (unquote(value), fallback, error)
    assert "stacktrace" in record
    assert p.wait_for_record("Started TCP server listener")["addr"] == f"127.0.0.1:{fallback}"


@pytest.mark.parametrize("target,shown", [
    ("ws://alice:s3cret@127.0.0.1:{port}/station", "ws://alice:xxxxx@127.0.0.1:{port}/station"),
    ("zovi-proxy://wss://alice:s3cret@127.0.0.1:{port}/?proxyPort=4533", "wss://alice:xxxxx@127.0.0.1:{port}/"),
    ("ws://alice@127.0.0.1:{port}/", "ws://alice@127.0.0.1:{port}/"),
])
def test_target_url_with_user_information_is_refused_at_start(tmp_path, server, target, shown):
    """Every dial would fail with it, so the start fails, before any connection test, with the
    password hidden on both outputs and in the log file."""
    p = Proxy(["-t", "-a", "127.0.0.1", "-u", target.format(port=server.port)], cwd=tmp_path)
    assert p.finish() == 1
    err = p.err.decode()
    assert err.startswith("Error: error starting application: Hamlib proxy target URL carries user information "
                          f"(malformed ws or wss URL): {shown.format(port=server.port)}\nUsage:"), err
    assert [r["msg"] for r in p.records()] == ["Application starting", "No configuration file found"]
    assert not server.requests
    log = (tmp_path / "zovi-proxy.log").read_bytes()
    for text in (p.out, p.err, log):
        assert b"s3cret" not in text


def test_bad_target_fails_start_with_status_one(run):
    p = run("-a", "127.0.0.1", "-u", "ws://user:pw@[::1/x")
    assert p.finish() == 1
    first = p.err.decode().splitlines()[0]
    assert first.startswith("Error: error starting application: invalid Hamlib proxy server target URL: ")
    assert "pw" not in first


def test_empty_target_fails_with_factory_error(run):
    p = run("-a", "127.0.0.1", "-u", "  \n")
    assert p.finish() == 1
    assert p.err.decode().startswith("Error: error starting application: Hamlib proxy target URL is empty\n")


@pytest.mark.parametrize("address,warned", [
    (None, True), ("0.0.0.0", True), ("127.0.0.1", False), ("::1", False),
])
def test_listening_on_every_address_is_warned_about(run, server, address, warned):
    args = ["-a", address] if address else []
    p = run(*args, "-u", f"ws://127.0.0.1:{server.port}/")
    p.wait_for_record("Using Zovi server")
    msgs = [r["msg"] for r in p.records()]
    assert (EVERY_ADDRESS in msgs) == warned, msgs
    if warned:
        record = p.wait_for_record(EVERY_ADDRESS)
        assert record["level"] == "warn" and "stacktrace" not in record
        assert record["option"] == "--ip-address 127.0.0.1"
        assert record["setting"] == "hamlibProxyServer.ipAddress: 127.0.0.1"
        assert msgs.index(EVERY_ADDRESS) == msgs.index("Started TCP server listener") + 1


@pytest.mark.parametrize("how", ["option", "file", "off"])
def test_certificate_checks_off_are_warned_about_at_start(run, server, tmp_path, how):
    args = ["-a", "127.0.0.1", "-u", f"ws://127.0.0.1:{server.port}/"]
    if how == "option":
        args.append("-i")
    elif how == "file":
        (tmp_path / "zovi-proxy-config.yaml").write_text("global:\n  insecureTls: yes\n")
    p = run(*args)
    p.wait_for_record("Using Zovi server")
    warnings = [r for r in p.records() if r["msg"] == INSECURE_TLS]
    if how == "off":
        assert warnings == []
        return
    assert len(warnings) == 1
    assert warnings[0]["level"] == "warn"
    assert (warnings[0]["option"], warnings[0]["setting"]) == ("--insecure-tls", "global.insecureTls")
    msgs = [r["msg"] for r in p.records()]
    assert msgs.index(INSECURE_TLS) < msgs.index("Started TCP server listener")


def test_configuration_file_read_is_named(run, server, tmp_path):
    target = ["-a", "127.0.0.1", "-u", f"ws://127.0.0.1:{server.port}/"]
    p = run(*target)
    none = p.wait_for_record("No configuration file found")
    assert none["level"] == "info"
    assert none["searchPaths"] == f"{tmp_path}, {tmp_path}/.zovi, /etc/zovi"

    (tmp_path / ".zovi").mkdir()
    (tmp_path / ".zovi/zovi-proxy-config.yml").write_text("global:\n  logLevel: info\n")
    p = run(*target)
    assert p.wait_for_record("Read configuration file")["configFile"] == f"{tmp_path}/.zovi/zovi-proxy-config.yml"

    (tmp_path / "station.toml").write_text("global:\n  logLevel: info\n")
    p = run("--config", "station.toml", *target)
    read = p.wait_for_record("Read configuration file")
    assert (read["level"], read["configFile"]) == ("info", "station.toml")
    assert [r["msg"] for r in p.records()][:2] == ["Application starting", "Read configuration file"]


# The file's text, and for each key that names no setting: the key as read and the nearest setting.
UNKNOWN_KEYS = [
    ("hamlibProxyServer:\n  tragetUrl: ws://127.0.0.1:9/\n",
     [("hamlibproxyserver.trageturl", "hamlibProxyServer.targetUrl")]),
    ("hamlibProxyServer:\n  portt: 4000\n", [("hamlibproxyserver.portt", "hamlibProxyServer.port")]),
    ("port: 4000\nGlobal:\n  LogLevell: debug\n  noLogFiles: true\n",
     [("global.loglevell", "global.logLevel"), ("port", "hamlibProxyServer.port")]),
    ("hamlibProxySrever:\n  ipAddress: 127.0.0.1\n",
     [("hamlibproxysrever.ipaddress", "hamlibProxyServer.ipAddress")]),
    ("global.insecure_tls: true\nhamlibProxyServer.port: 4000\nglobal:\n", [("global.insecure_tls", "global.insecureTls")]),
    ("global:\n  logLevel: info\nhamlibProxyServer:\n  ipAddress: 127.0.0.1\n", []),
]


@pytest.mark.parametrize("text,expected", UNKNOWN_KEYS)
def test_unknown_configuration_keys_are_warned_about_with_the_nearest_setting(run, server, tmp_path, text, expected):
    (tmp_path / "zovi-proxy-config.yaml").write_text(text)
    p = run("-a", "127.0.0.1", "-u", f"ws://127.0.0.1:{server.port}/")
    p.wait_for_record("Using Zovi server")
    warnings = [r for r in p.records() if r["msg"] == UNKNOWN_KEY]
    assert [(r["key"], r["closestKey"]) for r in warnings] == expected
    for record in warnings:
        assert record["level"] == "warn"
        assert record["configFile"] == f"{tmp_path}/zovi-proxy-config.yaml"


def test_hang_up_closes_like_termination(run, server):
    """Closing the terminal window that runs the program sends it SIGHUP."""
    p = run("-a", "127.0.0.1", "-u", f"ws://127.0.0.1:{server.port}/")
    p.wait_for_record("Application started")
    p.signal(signal.SIGHUP)
    assert p.finish() == 0
    assert p.err.decode() == "Caught signal: 1\n"
    assert [r["msg"] for r in p.records()][-2:] == ["Application shutting down", "Application shut down"]
