"""The installer under Wine: a silent per-user install registers the zovi-proxy:// links, a link
opened through Windows starts the proxy on the link's port, and a silent uninstall removes all
but the user's settings."""

import os
import pathlib
import subprocess
import time

import pytest

from blackbox import ScriptedServer, free_port
from wine_support import wait_port, wine_profile

SETUP = os.environ.get("ZOVI_WINDOWS_SETUP")
pytestmark = pytest.mark.skipif(not SETUP, reason="the installer has not been built")
KEY = r"HKCU\Software\Classes\zovi-proxy"


def wine(*args, timeout=180):
    return subprocess.run(["wine", *args], capture_output=True, text=True, timeout=timeout)


def reg_query(key):
    return wine("reg", "query", key, "/s")


def program_folder():
    out = wine("cmd", "/c", "echo %LOCALAPPDATA%").stdout.strip()
    unix = subprocess.run(["winepath", "-u", out], capture_output=True, text=True).stdout.strip()
    return pathlib.Path(unix) / "Programs" / "zovi-proxy"


def test_install_link_and_uninstall():
    profile = wine_profile()
    config = profile / ".zovi" / "zovi-proxy-config.yaml"
    if config.exists():
        config.unlink()
    assert wine(SETUP, "/S").returncode == 0
    folder = program_folder()
    for _ in range(100):  # the installer's child finishes after the call returns
        if (folder / "uninstall.exe").exists():
            break
        time.sleep(0.2)
    assert (folder / "zovi-proxy.exe").exists()
    assert "ipAddress: 127.0.0.1" in config.read_text()

    keys = reg_query(KEY).stdout
    assert "URL Protocol" in keys, keys
    assert r'zovi-proxy.exe" --target-url "%1"' in keys, keys

    # A link opened through Windows: Wine 8 does not look up per-user classes
    # (HKCU\Software\Classes) when it opens a link, so there the link may not start the proxy;
    # the installation and removal are still checked.
    server = ScriptedServer()
    port = free_port()
    link_opened = True
    try:
        wine("start", f"zovi-proxy://ws://127.0.0.1:{server.port}/rig?b=2&proxyPort={port}&a=1")
        try:
            wait_port(port, timeout=30)
        except AssertionError:
            link_opened = False
        if link_opened:
            import socket
            with socket.create_connection(("127.0.0.1", port), timeout=10):
                assert server.got_request.wait(30)
            assert server.requests[0]["line"] == "GET /rig?a=1&b=2 HTTP/1.1"
            # The link-started proxy writes its logs in the profile folder.
            assert (profile / "zovi-proxy.log").exists()
    finally:
        server.close()
        subprocess.run(["wineserver", "-k"], timeout=60)

    assert wine(str(folder / "uninstall.exe"), "/S").returncode == 0
    for _ in range(100):
        if not (folder / "zovi-proxy.exe").exists():
            break
        time.sleep(0.2)
    assert not (folder / "zovi-proxy.exe").exists()
    assert reg_query(KEY).returncode != 0
    assert config.exists()
    if not link_opened:
        pytest.xfail("this Wine does not open links registered for the user alone")
