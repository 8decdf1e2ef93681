"""What the tests of the Windows program need beyond the Linux black-box helpers."""

import pathlib
import socket
import subprocess
import time


def wine_profile():
    """The Wine user's profile folder (%USERPROFILE%) on the build machine's file system."""
    out = subprocess.run(["wine", "cmd", "/c", "echo %USERPROFILE%"], capture_output=True, text=True,
                         timeout=120).stdout.strip()
    unix = subprocess.run(["winepath", "-u", out], capture_output=True, text=True, timeout=120).stdout.strip()
    return pathlib.Path(unix)


def wait_port(port, timeout=60.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise AssertionError(f"nothing listens on port {port}")


class Background:
    """A helper process (rigctld, the bridge, a TLS server) stopped by its pid at the end."""

    def __init__(self, args, **kwargs):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kwargs)

    def first_line(self, timeout=30.0):
        return self.proc.stdout.readline().decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
