"""The command line as an operator meets it: the real executable, real files,
real signals."""

import os
import signal
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

BIN = os.environ["TAVRIN_BIN"]
TEST_BIN = os.environ.get("TAVRIN_TEST_BIN", BIN)


def run(*args, cwd=None, env=None, input_text=None):
    return subprocess.run([BIN, *args], capture_output=True, text=True, timeout=30, cwd=cwd,
                          env={**os.environ, **(env or {})}, input=input_text)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class VersionAndExitCodes(unittest.TestCase):
    def test_version_wins_over_a_subcommand_and_needs_no_settings(self):
        with tempfile.TemporaryDirectory() as empty:
            done = run("--version", "start", cwd=empty)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertRegex(lines[0], r"^mcp-tavrin \d+\.\d+\.\d+$")
        self.assertTrue(lines[1].startswith("  сборка:   "))
        self.assertRegex(lines[2], r"^  платформа: linux-64bit, ")
        self.assertEqual(lines[3], f"  файл:     {os.path.realpath(BIN)}")
        self.assertRegex(lines[4], r"^  sha256:   [0-9a-f]{64}$")
        self.assertEqual(done.stderr, "")

    def test_exit_codes(self):
        cases = [
            # (arguments, exit code, text expected on stderr)
            ([], 1, "ERROR: stack_root is required — set it in tavrin.yaml or pass --stack-root"),
            (["profile"], 2, "set"),
            (["--transport", "http"], 2, "http"),
            (["install"], 2, "--profile"),
            (["--no-such-option"], 2, "--no-such-option"),
            (["secrets-env", "--for", "onec"], 2, "onec"),
        ]
        with tempfile.TemporaryDirectory() as empty:
            for args, code, text in cases:
                with self.subTest(args=args):
                    done = run(*args, cwd=empty, env={"HOME": empty})
                    self.assertEqual(done.returncode, code, done.stderr)
                    self.assertIn(text, done.stderr)

    def test_a_failing_command_says_why_in_one_line(self):
        with tempfile.TemporaryDirectory() as root:
            done = run("update", "--stack-root", root)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, f"ERROR: nothing installed under {Path(root, 'servers')}\n")


class SettingsLine(unittest.TestCase):
    def test_the_stack_roots_own_file_is_named_first_and_is_in_force(self):
        with tempfile.TemporaryDirectory() as root:
            settings = Path(root, "etc", "tavrin.yaml")
            settings.parent.mkdir()
            settings.write_text("transport: bogus\n", encoding="utf-8")
            done = run("--stack-root", root)
        lines = done.stderr.splitlines()
        self.assertEqual(lines[0], f"# settings from {settings}")
        self.assertEqual(lines[1], "ERROR: transport must be one of ['sse', 'stdio', 'streamable-http']")
        self.assertEqual(done.returncode, 1)

    def test_no_line_without_a_settings_file(self):
        with tempfile.TemporaryDirectory() as root:
            done = run("start", "--stack-root", root)
        self.assertNotIn("# settings from", done.stderr)


class ServePath(unittest.TestCase):
    def start(self, *args):
        root = tempfile.mkdtemp(prefix="tavrin-cli-")
        child = subprocess.Popen([TEST_BIN, "--stack-root", root, *args], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.close, child)
        return child, root

    @staticmethod
    def close(child):
        if child.poll() is None:
            child.kill()
            child.wait()
        for stream in (child.stdin, child.stdout, child.stderr):
            if stream and not stream.closed:
                stream.close()

    def wait_for(self, child, text, limit=10):
        seen = ""
        deadline = time.time() + limit
        while time.time() < deadline:
            line = child.stderr.readline()
            seen += line
            if text in line:
                return seen
        self.fail(f"never saw {text!r} in:\n{seen}")

    def test_stdio_logs_its_start_line_and_ends_with_its_input(self):
        child, root = self.start("--transport", "stdio")
        seen = self.wait_for(child, "Starting mcp-tavrin on stdio transport...")
        self.assertIn(f"stack_root={root}  relay_name=tavrin  secret_backend=auto", seen)
        child.stdin.close()
        self.assertEqual(child.wait(timeout=10), 0)
        self.assertEqual(child.stdout.read(), "")

    def call_slow_write(self, child, path, seconds):
        import json
        messages = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/call",
             "params": {"name": "test_slow_write", "arguments": {"seconds": seconds, "path": str(path)}}},
        ]
        for message in messages:
            child.stdin.write(json.dumps(message) + "\n")
        child.stdin.flush()
        self.assertIn('"id":1', child.stdout.readline())

    def test_the_end_of_input_lets_running_calls_finish_before_exiting(self):
        child, root = self.start("--transport", "stdio")
        written = Path(root) / "effect.txt"
        self.call_slow_write(child, written, 1)
        child.stdin.close()
        self.assertEqual(child.wait(timeout=20), 0)
        # The client left before the answer: the work stands, the answer goes nowhere.
        self.assertEqual(written.read_text(), "done\n")
        self.assertEqual(child.stdout.read(), "")
        self.assertIn("input ended; waiting for the running calls to finish: test_slow_write", child.stderr.read())

    def test_ctrl_c_names_the_calls_it_leaves_running(self):
        child, root = self.start("--transport", "stdio")
        self.call_slow_write(child, Path(root) / "never.txt", 30)
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        self.assertEqual(child.wait(timeout=10), 0)
        rest = child.stderr.read()
        self.assertIn("Shutdown requested (Ctrl+C), exiting.", rest)
        self.assertIn("calls still running, left unfinished: test_slow_write", rest)

    def test_sse_start_line_and_ctrl_c(self):
        port = free_port()
        child, _ = self.start("--transport", "sse", "--port", str(port))
        self.wait_for(child, f"Starting mcp-tavrin on sse at 127.0.0.1:{port}/sse ...")
        child.send_signal(signal.SIGINT)
        self.assertEqual(child.wait(timeout=10), 0)
        rest = child.stderr.read()
        self.assertIn("Shutdown requested (Ctrl+C), exiting.", rest)
        self.assertNotIn("Traceback", rest)

    def test_a_port_already_taken_is_an_error(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            child, _ = self.start("--port", str(taken.getsockname()[1]))
            self.assertEqual(child.wait(timeout=10), 1)
            self.assertIn("cannot listen on 127.0.0.1:", child.stderr.read())


if __name__ == "__main__":
    unittest.main()
