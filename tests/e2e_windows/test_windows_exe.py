"""zovi-proxy.exe under Wine against real peers: the rig chain, TLS with the Windows store,
the configuration in the user's profile, log files, and the end by Ctrl+C."""

import pathlib
import signal
import subprocess

import pytest

from blackbox import Programs, ScriptedServer, free_port
from wine_support import Background, wait_port, wine_profile

ROOT = pathlib.Path(__file__).resolve().parents[2]
START = 60.0  # Wine's first start of a program may take a while on a loaded machine


@pytest.fixture
def run(tmp_path):
    with Programs(tmp_path) as start:
        yield start


@pytest.fixture
def rig_chain():
    rig_port = free_port()
    rig = Background(["rigctld", "-m", "1", "-T", "127.0.0.1", "-t", str(rig_port)])
    wait_port(rig_port)
    bridge = Background(["/usr/bin/python3", str(ROOT / "tools/ws_rig_bridge.py"), "--port", "0",
                         "--rig-port", str(rig_port)])
    line = bridge.first_line()
    assert line.startswith("PORT "), line
    yield rig_port, int(line.split()[1])
    bridge.stop()
    rig.stop()


def rigctl(port, *commands):
    out = subprocess.run(["rigctl", "-m", "2", "-r", f"127.0.0.1:{port}", *commands], capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    # rigctl's own timing notes differ from run to run
    return "\n".join(line for line in out.stdout.splitlines() if "elapsed=" not in line)


def test_rig_commands_through_the_exe_answer_as_the_rig_does(run, rig_chain):
    rig_port, bridge_port = rig_chain
    port = free_port()
    p = run("--no-log-files", "-a", "127.0.0.1", "-p", str(port), "-u", f"ws://127.0.0.1:{bridge_port}/")
    p.wait_for_record("Application started", timeout=START)
    commands = ["F", "14074000", "f", "M", "USB", "2400", "m", "V", "VFOB", "v", "L", "RFPOWER", "0.5", "l", "RFPOWER"]
    through = rigctl(port, *commands)
    direct = rigctl(rig_port, *commands)
    assert through == direct
    assert "14074000" in through and "USB" in through
    p.signal(signal.SIGINT)
    assert p.finish(30) == 0


def tls_server(tmp_path):
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out",
                    str(cert), "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    script = (
        "import asyncio, ssl, sys, websockets\n"
        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
        "async def echo(ws, path=None):\n"
        "    async for m in ws: await ws.send(m)\n"
        "async def main():\n"
        "    s = await websockets.serve(echo, '127.0.0.1', 0, ssl=ctx, subprotocols=['zovi-1'])\n"
        "    print('PORT', s.sockets[0].getsockname()[1], flush=True); await asyncio.Future()\n"
        "asyncio.run(main())\n")
    return Background(["/usr/bin/python3", "-c", script, str(cert), str(key)])


def test_self_signed_server_is_refused_and_accepted_with_insecure_tls(run, tmp_path):
    server = tls_server(tmp_path)
    try:
        port = int(server.first_line().split()[1])
        target = f"wss://127.0.0.1:{port}/rig"
        refused = run("--no-log-files", "-t", "-a", "127.0.0.1", "-p", str(free_port()), "-u", target)
        assert refused.finish(START) == 1
        err = refused.err.decode()
        assert err.startswith("Error: error starting application: "), err
        assert "certificate" in err, err

        accepted = run("--no-log-files", "-t", "-i", "-a", "127.0.0.1", "-p", str(free_port()), "-u", target)
        accepted.wait_for_record("Connection to Hamlib proxy server tested successfully", timeout=START)
        accepted.wait_for_record("Application started", timeout=START)
        accepted.signal(signal.SIGINT)
        assert accepted.finish(30) == 0
    finally:
        server.stop()


def test_configuration_in_the_users_profile_is_found(run, tmp_path):
    server = ScriptedServer()
    folder = wine_profile() / ".zovi"
    folder.mkdir(parents=True, exist_ok=True)
    config = folder / "zovi-proxy-config.yaml"
    port = free_port()
    config.write_text("global:\n  noLogFiles: true\nhamlibProxyServer:\n  ipAddress: 127.0.0.1\n"
                      f"  port: {port}\n  targetUrl: ws://127.0.0.1:{server.port}/from-profile\n")
    try:
        p = run(cwd=tmp_path, env={"HOME": str(tmp_path / "not-the-profile")})
        p.wait_for_record("Application started", timeout=START)
        wait_port(port)
        import socket
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            assert server.got_request.wait(30)
        assert server.requests[0]["line"] == "GET /from-profile HTTP/1.1"
        p.signal(signal.SIGINT)
        assert p.finish(30) == 0
    finally:
        config.unlink()
        server.close()


def test_ctrl_c_ends_the_program_with_its_records_and_log_files(run, tmp_path):
    server = ScriptedServer()
    try:
        p = run("-a", "127.0.0.1", "-p", str(free_port()), "-u", f"ws://127.0.0.1:{server.port}/")
        p.wait_for_record("Application started", timeout=START)
        p.signal(signal.SIGINT)
        assert p.finish(30) == 0
        assert p.err.decode() == "Caught signal: 2\n"
        msgs = [r["msg"] for r in p.records()]
        assert msgs[-2:] == ["Application shutting down", "Application shut down"]
        logged = (tmp_path / "zovi-proxy.log").read_text().splitlines()
        assert [line for line in p.out.decode().splitlines() if line.startswith("{")] == logged
    finally:
        server.close()


def test_error_records_carry_a_stack_with_functions_files_and_lines(run):
    import re
    import socket
    port = free_port()
    p = run("--no-log-files", "-a", "127.0.0.1", "-p", str(port), "-u", f"ws://127.0.0.1:{free_port()}/")
    p.wait_for_record("Application started", timeout=START)
    with socket.create_connection(("127.0.0.1", port), timeout=10):
        deadline_record = None
        for _ in range(600):
            errors = [r for r in p.records() if r["level"] == "error"]
            if errors:
                deadline_record = errors[0]
                break
            p._pump(0.1)
    assert deadline_record is not None, p.out
    stack = deadline_record["stacktrace"]
    frames = re.findall(r"^(\S.*)\n\t(.+):(\d+)$", stack, re.M)
    assert frames, stack
    assert any(name.startswith("zovi::") and path.endswith(".cpp") and int(line) > 0
               for name, path, line in frames), stack
    p.signal(signal.SIGINT)
    assert p.finish(30) == 0
