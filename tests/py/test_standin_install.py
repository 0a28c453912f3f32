"""Real installs of the stand-in stack servers through the installation
steps (tests/tools/install_steps): each stand-in copied from its bundle tree
and `onec` cloned from a local bare git repository at a tag, a virtual
environment made with Debian's python3 and the dependencies installed from a
wheelhouse built here (no package index is reachable), then the installed
server started with its own interpreter and probed on its port. Also the
stand-ins' contract: the failure switches, rowline's credential command,
syntax's index build with the real 7-Zip."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

SOURCE = Path(os.environ.get("TAVRIN_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD = Path(os.environ.get("TAVRIN_BUILD_DIR", SOURCE / "build"))
TOOL = BUILD / "tests" / "install_steps"
STANDINS = SOURCE / "tests" / "fakes" / "servers"
PYTHON = "/usr/bin/python3"

# How the registry installs each server: mode and subdir.
MODES = {"onec": ("editable", ""), "rowline": ("editable", ""), "syntax": ("editable", ""),
         "connector": ("requirements", "connector")}


def install(server_dir, execute=True, **options):
    request = {"server_dir": str(server_dir), "execute": execute, "python_exe": PYTHON, **options}
    done = subprocess.run([str(TOOL)], input=json.dumps(request), capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.5):
            return True
    except OSError:
        return False


def post(port, path, message):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(message).encode(),
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.loads(answer.read())


def call_tool(port, name, path="/mcp"):
    answer = post(port, path, {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
                               "params": {"name": name, "arguments": {}}})
    return answer["result"]


class Server:
    """A stand-in started with its own interpreter, its output in a log file."""

    def __init__(self, server_dir, argv, env=None):
        self.log = server_dir / "standin-test.log"
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen(argv, cwd=server_dir, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, env={**os.environ, **(env or {})})

    def wait_port(self, port, host="127.0.0.1"):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and self.process.poll() is None:
            if listening(port, host):
                return True
            time.sleep(0.05)
        return False

    def output(self):
        return self.log.read_text(encoding="utf-8", errors="replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)


@unittest.skipUnless(TOOL.exists(), f"build the test tool first: {TOOL}")
class StandinInstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = Path(tempfile.mkdtemp(prefix="tavrin-standins-"))
        cls.wheelhouse = cls.temp / "wheelhouse"
        subprocess.run(["bash", str(STANDINS / "build_wheelhouse.sh"), str(cls.wheelhouse)], check=True)
        cls.stack = cls.temp / "stack"
        cls.records = {}
        for name, (mode, subdir) in MODES.items():
            cls.records[name] = install(cls.stack / "servers" / name, source_path=str(STANDINS / name),
                                        install=mode, subdir=subdir, find_links=str(cls.wheelhouse))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp, ignore_errors=True)

    def server_dir(self, name):
        return self.stack / "servers" / name

    def python(self, name):
        return str(self.server_dir(name) / ".venv" / "bin" / "python")

    def start(self, name, argv, env=None):
        server = Server(self.server_dir(name), [self.python(name), *argv], env)
        self.addCleanup(server.stop)
        return server

    def test_each_standin_installs_from_its_bundle(self):
        for name, record in self.records.items():
            with self.subTest(name):
                self.assertTrue(record["success"], json.dumps(record, indent=2))
                self.assertEqual([step["step"] for step in record["steps"]], ["copy", "venv", "deps"])
                self.assertTrue(Path(self.python(name)).exists())
                self.assertFalse((self.server_dir(name) / "__pycache__").exists())
                imported = subprocess.run([self.python(name), "-c", "import standin_kit"],
                                          cwd=self.server_dir(name), capture_output=True, text=True)
                self.assertEqual(imported.returncode, 0, imported.stderr)

    def test_onec_serves_its_configurations_and_embedding_model(self):
        etc = self.stack / "etc"
        etc.mkdir(parents=True, exist_ok=True)
        (etc / "onec.configs.yaml").write_text(
            "transport: streamable-http\nhost: 127.0.0.1\nport: 8766\nconfigs:\n- name: tundrik\n  path: /d/t\n"
            "- name: \"база 2\"\n  path: /d/b\nrag: false\n", encoding="utf-8")
        (self.server_dir("onec") / ".env").write_text("MCP_EMBEDDING_MODEL='/models/e5-large'\n", encoding="utf-8")
        port = free_port()
        server = self.start("onec", ["server.py", "--config-file", str(etc / "onec.configs.yaml"), "--transport",
                                     "streamable-http", "--host", "127.0.0.1", "--port", str(port)])
        self.assertTrue(server.wait_port(port), server.output())
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=30) as answer:
            index = json.loads(answer.read())
        self.assertEqual(index["configurations"], [{"name": "tundrik"}, {"name": "база 2"}])
        self.assertEqual(index["embedding_model"], "/models/e5-large")
        answer = post(port, "/configs/tundrik/mcp", {"jsonrpc": "2.0", "id": 1, "method": "initialize",
                                                      "params": {"protocolVersion": "2025-03-26"}})
        self.assertEqual(answer["result"]["serverInfo"]["name"], "onec")

    def test_rowline_expands_its_environment_and_reloads_through_the_secrets_command(self):
        config = self.stack / "etc" / "rowline.config.json"
        config.parent.mkdir(parents=True, exist_ok=True)
        config.write_text(json.dumps({"databases": {
            "tundrik": {"type": "file", "file": "/d/t", "user": "${TV_TUNDRIK_USER}", "password": "${TV_TUNDRIK_PASS}"},
            "base-2": {"type": "file", "file": "/d/b", "user": "${TV_BASE_2_USER}", "password": "${TV_BASE_2_PASS}"}},
            "default": "tundrik"}), encoding="utf-8")
        # The credential command: checks the token on its standard input and
        # hands over base-2's values only.
        command = self.temp / "secrets_env.py"
        command.write_text(
            "import sys\n"
            "token = sys.stdin.readline().strip()\n"
            "if token != 'start-token-1':\n"
            "    print('the start token does not match', file=sys.stderr); sys.exit(6)\n"
            "print('TV_BASE_2_PASS=p2'); print('TV_BASE_2_USER=u2')\n", encoding="utf-8")
        port = free_port()
        server = self.start("rowline", [
            "server.py", "--config", str(config), "--transport", "streamable-http", "--host", "127.0.0.1",
            "--port", str(port), f"--secrets-command={PYTHON}", f"--secrets-command-arg={command}"],
            env={"TV_TUNDRIK_USER": "u1", "TV_TUNDRIK_PASS": "p1", "TV_SECRETS_TOKEN": "start-token-1"})
        self.assertTrue(server.wait_port(port), server.output())
        listed = call_tool(port, "list_databases")["structuredContent"]
        self.assertEqual(listed["version"], "0.5.2")
        self.assertEqual(listed["databases"], [
            {"alias": "tundrik", "type": "file", "has_user": True, "has_password": True},
            {"alias": "base-2", "type": "file", "has_user": False, "has_password": False}])
        reloaded = call_tool(port, "reload_config")["structuredContent"]
        self.assertEqual(reloaded["handed_over"], ["TV_BASE_2_PASS", "TV_BASE_2_USER"])
        self.assertEqual([db["has_password"] for db in reloaded["databases"]], [True, True])
        for value in ("p1", "p2", "start-token-1"):
            self.assertNotIn(f"={value}", server.output())

    def test_syntax_refuses_without_its_index_and_serves_after_a_build(self):
        port = free_port()
        serve = ["-m", "src.cli", "serve", "--transport", "streamable-http", "--host", "127.0.0.1", "--port", str(port)]
        refused = self.start("syntax", serve)
        self.assertNotEqual(refused.process.wait(timeout=60), 0)
        self.assertIn("data/index.db not found", refused.output())

        pages = self.temp / "help"
        (pages / "objects").mkdir(parents=True)
        (pages / "objects" / "Query.html").write_text("<p>Запрос</p>", encoding="utf-8")
        hbk = self.temp / "shcntx_ru.hbk"
        subprocess.run(["7z", "a", "-tzip", str(hbk), "."], cwd=pages, check=True, capture_output=True)
        built = subprocess.run([self.python("syntax"), "-m", "src.cli", "build", "--hbk", str(hbk)],
                               cwd=self.server_dir("syntax"), capture_output=True, text=True)
        self.assertEqual(built.returncode, 0, built.stderr)

        server = self.start("syntax", serve)
        self.assertTrue(server.wait_port(port), server.output())
        meta = call_tool(port, "index_info")["structuredContent"]
        schema = (self.server_dir("syntax") / "src" / "index" / "schema.py").read_text(encoding="utf-8")
        self.assertIn(f'PARSER_VERSION = "{meta["parser_version"]}"', schema)

    def test_connector_binds_nothing_and_keeps_running(self):
        config = self.stack / "etc" / "connector.config.json"
        config.parent.mkdir(parents=True, exist_ok=True)
        config.write_text(json.dumps({"relay_url": "wss://relay.example/ws", "token": "relay-secret",
                                      "servers": {"tundrik-onec": "http://127.0.0.1:8766"}}), encoding="utf-8")
        server = self.start("connector", ["connector/connector.py", str(config)])
        deadline = time.monotonic() + 60
        while "would forward" not in server.output() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("would forward tundrik-onec -> http://127.0.0.1:8766", server.output())
        self.assertNotIn("relay-secret", server.output())
        self.assertIsNone(server.process.poll())

    def test_failure_switches_crash_slow_start_and_bind_elsewhere(self):
        config = self.stack / "etc" / "rowline.config.json"
        config.parent.mkdir(parents=True, exist_ok=True)
        if not config.exists():
            config.write_text('{"databases": {}}', encoding="utf-8")

        def argv(port):
            return ["server.py", "--config", str(config), "--host", "127.0.0.1", "--port", str(port)]

        crashed = self.start("rowline", argv(free_port()), env={"STANDIN_FAIL": "crash"})
        self.assertEqual(crashed.process.wait(timeout=60), 3)
        self.assertIn("crashing at start", crashed.output())

        port = free_port()
        slow = self.start("rowline", argv(port), env={"STANDIN_FAIL": "slow:1"})
        self.assertTrue(slow.wait_port(port), slow.output())
        self.assertIn("starting slowly", slow.output())

        port = free_port()
        elsewhere = self.start("rowline", argv(port), env={"STANDIN_FAIL": "bind:127.0.0.2"})
        self.assertTrue(elsewhere.wait_port(port, "127.0.0.2"), elsewhere.output())
        self.assertFalse(listening(port, "127.0.0.1"))

    def test_onec_installs_from_a_local_git_repository_at_a_tag(self):
        checkout = self.temp / "checkout"
        shutil.copytree(STANDINS / "onec", checkout)
        bare = self.temp / "onec.git"
        git = ["git", "-c", "user.name=t", "-c", "user.email=t@example.org", "-c", "init.defaultBranch=main"]
        subprocess.run([*git, "init", "--bare", "-q", str(bare)], check=True)
        for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "v1"], ["tag", "v1"],
                     ["commit", "-q", "--allow-empty", "-m", "after v1"],
                     ["push", "-q", str(bare), "main", "v1"]):
            subprocess.run([*git, *step], cwd=checkout, check=True)
        server_dir = self.temp / "git-stack" / "servers" / "onec"
        record = install(server_dir, repo=f"file://{bare}", ref="v1", find_links=str(self.wheelhouse))
        self.assertTrue(record["success"], json.dumps(record, indent=2))
        self.assertEqual([step["step"] for step in record["steps"]], ["git-clone", "venv", "deps"])
        head = subprocess.run(["git", "log", "-1", "--format=%s"], cwd=server_dir, capture_output=True, text=True)
        self.assertEqual(head.stdout.strip(), "v1")
        imported = subprocess.run([str(server_dir / ".venv" / "bin" / "python"), "-c", "import server, standin_kit"],
                                  cwd=server_dir, capture_output=True, text=True)
        self.assertEqual(imported.returncode, 0, imported.stderr)

    def test_failed_deps_removes_the_server_and_a_retry_succeeds(self):
        server_dir = self.temp / "retry-stack" / "servers" / "rowline"
        empty = self.temp / "empty-wheelhouse"
        empty.mkdir(exist_ok=True)
        failed = install(server_dir, source_path=str(STANDINS / "rowline"), find_links=str(empty))
        self.assertFalse(failed["success"])
        self.assertEqual([(step["step"], step["success"]) for step in failed["steps"]],
                         [("copy", True), ("venv", True), ("deps", False)])
        self.assertEqual(failed["removed"], str(server_dir))
        self.assertFalse(server_dir.exists())
        self.assertEqual(os.listdir(server_dir.parent), [])

        retried = install(server_dir, source_path=str(STANDINS / "rowline"), find_links=str(self.wheelhouse))
        self.assertTrue(retried["success"], json.dumps(retried, indent=2))


if __name__ == "__main__":
    unittest.main()
