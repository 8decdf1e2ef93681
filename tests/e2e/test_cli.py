"""The command line seen from outside: help and usage texts, the version line, error messages
and exit statuses, suggestions, option and value forms, and the configuration file against the
options."""

import os
import re
import signal
import ssl
import subprocess

import pytest

from blackbox import BIN, Programs, ScriptedServer, start_on_free_port

FLAGS = """\
  -c, --config string       config file (defaults are ./zovi-proxy-config.yaml, $HOME/.zovi/zovi-proxy-config.yaml and /etc/zovi/zovi-proxy-config.yaml)
  -h, --help                help for zovi-proxy
  -i, --insecure-tls        Allow insecure TLS connections (accept all certificates)
  -a, --ip-address string   Local IP address to bind to for Hamlib proxy
  -l, --log-level string    Log level (one of: debug, info, warn, error, dpanic, panic, fatal) (default "info")
  -n, --no-log-files        Do not write log files
  -p, --port uint16         Local TCP port to bind to for Hamlib proxy
  -u, --target-url string   Remote Zovi proxy server URL
  -t, --test-connection     Test proxy connection before starting the application
"""

ROOT_USAGE = """\
Usage:
  zovi-proxy [flags]
  zovi-proxy [command]

Available Commands:
  help        Help about any command
  version     Print the version number

Flags:
""" + FLAGS + """
Use "zovi-proxy [command] --help" for more information about a command.
"""

ROOT_HELP = "Run Zovi proxy\n\n" + ROOT_USAGE

GLOBAL_FLAGS = "Global Flags:\n" + "".join(line + "\n" for line in FLAGS.splitlines() if "--help" not in line)

VERSION_USAGE = """\
Usage:
  zovi-proxy version [flags]

Flags:
  -h, --help   help for version

""" + GLOBAL_FLAGS

VERSION_HELP = "Print the version number\n\n" + VERSION_USAGE

HELP_HELP = """\
Help provides help for any command in the application.
Simply type zovi-proxy help [path to command] for full details.

Usage:
  zovi-proxy help [command] [flags]

Flags:
  -h, --help   help for help

""" + GLOBAL_FLAGS

BROKEN_CONFIG = "global:\n  logLevel: [unclosed\n"


@pytest.fixture
def cli(tmp_path):
    """Runs the program to its end in an empty working directory that is also HOME."""

    def run(*args, timeout=20):
        env = dict(os.environ, HOME=str(tmp_path))
        done = subprocess.run([BIN, *args], cwd=tmp_path, env=env, capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    return run


@pytest.fixture
def run(tmp_path):
    with Programs(tmp_path, "--no-log-files") as start:
        yield start


@pytest.fixture
def server():
    s = ScriptedServer()
    yield s
    s.close()


def binary_with_underscores(port):
    digits = format(port, "b")
    groups = [digits[max(i - 4, 0):i] for i in range(len(digits), 0, -4)][::-1]
    return "0b" + "_".join(groups)


@pytest.mark.parametrize("args,expected", [
    (["--help"], ROOT_HELP),
    (["-h"], ROOT_HELP),
    (["help"], ROOT_HELP),
    (["version", "--help"], VERSION_HELP),
    (["-h", "version"], VERSION_HELP),
    (["help", "version"], VERSION_HELP),
    (["help", "help"], HELP_HELP),
])
def test_help_texts(cli, args, expected):
    assert cli(*args) == (0, expected, "")


def test_version_line(cli):
    status, out, err = cli("version", "ignored", "words")
    assert (status, err) == (0, "")
    assert re.fullmatch(r"Zovi proxy \d+\.\d+\.\d+ \(built \S+ from [0-9a-f]{7}\)\n", out), out


@pytest.mark.parametrize("args,message", [
    (["--bogus"], "unknown flag: --bogus"),
    (["-x"], "unknown shorthand flag: 'x' in -x"),
    (["-nx"], "unknown shorthand flag: 'x' in -x"),
    (["--port"], "flag needs an argument: --port"),
    (["-p"], "flag needs an argument: 'p' in -p"),
    (["---x"], "bad flag syntax: ---x"),
    (["--=x"], "bad flag syntax: --=x"),
    (["-p", "70000"], 'invalid argument "70000" for "-p, --port" flag: parsing "70000": value out of range'),
    (["-p", "-1"], 'invalid argument "-1" for "-p, --port" flag: parsing "-1": invalid syntax'),
    (["--port=089"], 'invalid argument "089" for "-p, --port" flag: parsing "089": invalid syntax'),
    (["-i=maybe"], 'invalid argument "maybe" for "-i, --insecure-tls" flag: parsing "maybe": invalid syntax'),
])
def test_option_errors_print_usage_and_fail(cli, args, message):
    assert cli(*args) == (1, "", f"Error: {message}\n{ROOT_USAGE}\n")


def test_option_error_after_version_prints_its_usage(cli):
    assert cli("version", "--bogus") == (1, "", f"Error: unknown flag: --bogus\n{VERSION_USAGE}\n")


@pytest.mark.parametrize("word,suggestion", [
    ("versoin", "version"),
    ("ver", "version"),
    ("VERSION", "version"),
    ("hlep", None),
    ("run", None),
])
def test_unknown_command_word(cli, word, suggestion):
    hint = f"\nDid you mean this?\n\t{suggestion}\n\n" if suggestion else ""
    expected = f'Error: unknown command "{word}" for "zovi-proxy"\n{hint}Run \'zovi-proxy --help\' for usage.\n'
    assert cli("-n", word) == (1, "", expected)


def test_unknown_help_topic_fails(cli):
    assert cli("help", "versoin", "x y") == (1, "", "Unknown help topic [`versoin` `x y`]\n" + ROOT_USAGE)


def test_completion_requests(cli):
    assert cli("__complete", "") == (
        0, "help\tHelp about any command\nversion\tPrint the version number\n:4\n",
        "Completion ended with directive: NoFileComp\n")
    assert cli("__completeNoDesc", "-n", "ve") == (0, "version\n:4\n", "Completion ended with directive: NoFileComp\n")
    status, out, _ = cli("__complete", "--no")
    assert (status, out) == (0, "--no-log-files\tDo not write log files\n:4\n")


@pytest.mark.parametrize("args", [["version"], ["help"], ["help", "version"], ["__complete", ""]])
def test_broken_configuration_fails_every_command(cli, tmp_path, args):
    (tmp_path / "zovi-proxy-config.yaml").write_text(BROKEN_CONFIG)
    status, out, err = cli(*args)
    assert (status, out) == (1, "")
    assert err.startswith("error reading configuration file: ") and err.endswith("\n") and err.count("\n") == 1, err


@pytest.mark.parametrize("args,expected", [(["--help"], ROOT_HELP), (["version", "-h"], VERSION_HELP)])
def test_help_by_option_reads_no_configuration(cli, tmp_path, args, expected):
    (tmp_path / "zovi-proxy-config.yaml").write_text(BROKEN_CONFIG)
    assert cli(*args) == (0, expected, "")


def test_configuration_named_on_command_line(cli, tmp_path):
    (tmp_path / "broken.yaml").write_text(BROKEN_CONFIG)
    status, _, err = cli("version", "--config", str(tmp_path / "broken.yaml"))
    assert status == 1 and err.startswith("error reading configuration file: ")
    assert cli("version", "-c", str(tmp_path / "missing.yaml"))[0] == 1


@pytest.mark.parametrize("form", [["-p{}"], ["-p={}"], ["--port={}"], ["--port", "{}"], ["-np", "{}"]])
def test_port_option_forms(run, form):
    p, port = start_on_free_port(run, lambda port: ["-a", "127.0.0.1", "-u", "ws://127.0.0.1:9/",
                                                    *[w.format(port) for w in form]])
    assert p.listening_port() == port


@pytest.mark.parametrize("spell", [lambda port: "0" + format(port, "o"), lambda port: "0x" + format(port, "X"),
                                   binary_with_underscores], ids=["octal", "hexadecimal", "binary"])
def test_port_value_bases(run, spell):
    p, port = start_on_free_port(run, lambda port: ["-a", "127.0.0.1", "-u", "ws://127.0.0.1:9/",
                                                    "--port", spell(port)])
    assert p.listening_port() == port


def test_last_value_wins_and_words_after_double_dash_are_no_options(run):
    p, port = start_on_free_port(run, lambda port: ["-p", "1", "-a", "127.0.0.1", "-u", "ws://127.0.0.1:9/",
                                                    "--port", str(port), "--", "--port", "2"])
    assert p.listening_port() == port


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tls")
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-days", "1", "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return cert, key


class TlsServer(ScriptedServer):
    """The scripted WebSocket server behind a self-signed certificate."""

    def __init__(self, certificate):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*certificate)
        super().__init__()

    def _handle(self, conn):
        try:
            conn = self.context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            conn.close()
            return
        super()._handle(conn)


@pytest.fixture
def tls_server(certificate):
    s = TlsServer(certificate)
    yield s
    s.close()


def test_grouped_flags_set_insecure_tls_and_test_connection(run, tls_server):
    p = run("-it", "-a", "127.0.0.1", "-p", "0", "-u", f"wss://127.0.0.1:{tls_server.port}/")
    p.wait_for_record("Connection to Hamlib proxy server tested successfully")
    p.wait_for_record("Application started")


def test_failed_connection_test_fails_start(run, tls_server):
    p = run("-t", "-a", "127.0.0.1", "-p", "0", "-u", f"wss://127.0.0.1:{tls_server.port}/")
    assert p.finish() == 1
    first, rest = p.err.decode().split("\n", 1)
    assert first.startswith("Error: error starting application: ")
    assert rest == ROOT_USAGE + "\n"


def write_config(folder, **entries):
    lines = ["global:"] + [f"  {k}: {v}" for k, v in entries.get("glob", {}).items()]
    lines += ["hamlibProxyServer:"] + [f"  {k}: {v}" for k, v in entries.get("server", {}).items()]
    (folder / "zovi-proxy-config.yaml").write_text("\n".join(lines) + "\n")


def test_zero_port_and_false_flag_do_not_override_the_file(run, tmp_path, tls_server):
    def args(port):
        write_config(tmp_path,
                     glob={"insecureTls": "true", "testConnection": "true"},
                     server={"ipAddress": "127.0.0.1", "port": port,
                             "targetUrl": f"wss://127.0.0.1:{tls_server.port}/"})
        return ["-p", "0", "--insecure-tls=false", "--test-connection=false", "--ip-address=", "--target-url="]

    p, port = start_on_free_port(run, args)
    p.wait_for_record("Connection to Hamlib proxy server tested successfully")
    assert p.listening_port() == port


def test_options_override_the_file(run, tmp_path, server):
    write_config(tmp_path, server={"ipAddress": "192.0.2.1", "port": 1, "targetUrl": "ws://192.0.2.1/"})
    p, port = start_on_free_port(run, lambda port: ["-a", "127.0.0.1", "-p", str(port),
                                                    "-u", f"ws://127.0.0.1:{server.port}/radio"])
    assert p.listening_port() == port
    assert p.wait_for_record("Using Zovi server")["targetUrl"] == f"ws://127.0.0.1:{server.port}/radio"


@pytest.mark.parametrize("args,shows_info", [
    ([], False),
    (["--log-level", "info"], True),
    (["-l=debug"], True),
    (["--log-level="], False),
    (["--log-level", "warn"], False),
])
def test_log_level_option_only_when_given(run, tmp_path, args, shows_info):
    def start_args(port):
        write_config(tmp_path, glob={"logLevel": "error"},
                     server={"ipAddress": "127.0.0.1", "port": port, "targetUrl": "ws://127.0.0.1:9/"})
        return args

    p, _ = start_on_free_port(run, start_args)
    p.signal(signal.SIGTERM)
    assert p.finish() == 0
    assert any(r["msg"] == "Application starting" for r in p.records()) == shows_info
    assert p.err.decode() == "Caught signal: 15\n"
