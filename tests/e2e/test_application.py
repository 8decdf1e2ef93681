"""Start-up, launcher links, the local port choice, shutdown by signal and redaction, observed
from outside the running program."""

import signal
import socket
import time

import pytest

from blackbox import Proxy, ScriptedServer, free_port


@pytest.fixture
def server():
    s = ScriptedServer()
    yield s
    s.close()


@pytest.fixture
def run(tmp_path):
    started = []

    def start(*args, **kwargs):
        p = Proxy(["--no-log-files", *args], cwd=tmp_path, **kwargs)
        started.append(p)
        return p

    yield start
    for p in started:
        p.stop()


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
        "Testing connection to Hamlib proxy server",
        "Connection to Hamlib proxy server tested successfully",
        "Started TCP server listener",
        "Application started",
        "Using Zovi server",
        "Application shutting down",
        "Application shut down",
    ]
    start = p.records()[0]
    assert list(start)[:4] == ["level", "ts", "caller", "msg"]
    assert [k for k in start if k in ("version", "timestamp", "hash")] == ["version", "timestamp", "hash"]
    assert p.records()[3]["addr"] == f"127.0.0.1:{port}" or p.records()[3]["addr"].endswith(f":{port}")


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
])
def test_unusable_proxy_port_falls_back_to_configured_port(run, server, value, error):
    fallback = free_port()
    p = run("-a", "127.0.0.1", "-p", str(fallback), "-u", f"ws://127.0.0.1:{server.port}/?proxyPort={value}")
    record = p.wait_for_record("invalid proxy port specified in URL, using fallback")
    assert record["level"] == "error"
    assert list(record)[4:7] == ["proxyPort", "fallbackProxyPort", "error"]
    assert (record["proxyPort"], record["fallbackProxyPort"], record["error"]) == (value, fallback, error)
    assert "stacktrace" in record
    assert p.wait_for_record("Started TCP server listener")["addr"] == f"127.0.0.1:{fallback}"


def test_password_in_target_url_is_never_shown(run, server):
    port = free_port()
    p = run("-a", "127.0.0.1", "-p", str(port), "-u", f"ws://radio:s3cret@127.0.0.1:{server.port}/")
    assert p.wait_for_record("Using Zovi server")["targetUrl"] == f"ws://radio:xxxxx@127.0.0.1:{server.port}/"
    with socket.create_connection(("127.0.0.1", port), timeout=5):
        record = p.wait_for_record("Error handling TCP connection")
    assert "malformed ws or wss URL" in record["error"]
    p.signal(signal.SIGTERM)
    p.finish()
    assert b"s3cret" not in p.out and b"s3cret" not in p.err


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
