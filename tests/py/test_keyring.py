"""The "keyring" and "auto" key backends against a real Secret Service:
gnome-keyring under a private D-Bus session with an unlocked login keyring in
a fresh home, so the key is really created, saved and found again by another
process; and "auto" falling back to $MCP_TAVRIN_KEY where no Secret Service
can be reached."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest
from pathlib import Path

from cryptography.fernet import Fernet, InvalidToken

TOOL = os.path.join(os.environ.get("TAVRIN_BUILD_DIR", "build"), "tests", "secret_store_tool")

# Unlocks (and on first use creates) the login keyring without any prompt (an
# empty password would leave it locked), then waits until the daemon owns the
# Secret Service name: a client that came earlier would have the bus start a
# second daemon, which asks for a password nobody can type.
WITH_KEYRING = """
echo -n 'test-login-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 90
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  tries=$((tries + 1))
  [ "$tries" -lt 400 ] || exit 91
  sleep 0.05
done
exec "$@"
"""

KEYRING_MESSAGE = "secret_backend=keyring but no OS keyring is available"
CREATED = "created a new secret store key in the OS keyring (service mcp-tavrin, user fernet-key)"


def messages(stderr):
    """The program's own lines, without the message bus's complaints."""
    return [line for line in stderr.splitlines() if not line.startswith("dbus-daemon[")]


class SecretServiceKeyring(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program, package in (("gnome-keyring-daemon", "gnome-keyring"), ("dbus-run-session", "dbus")):
            if not shutil.which(program):
                raise AssertionError(f"{program} is missing: install the Debian package {package}")

    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        root = Path(self.temp.name)
        self.store = root / "stack" / "secrets" / "secrets.enc"
        self.env = {name: value for name, value in os.environ.items()
                    if name not in ("DBUS_SESSION_BUS_ADDRESS", "MCP_TAVRIN_KEY", "DISPLAY", "WAYLAND_DISPLAY")}
        for name, place in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                            ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "run")):
            (root / place).mkdir(mode=0o700)
            self.env[name] = str(root / place)

    def tearDown(self):
        self.temp.cleanup()

    def run_tool(self, *args, key=None, keyring=True):
        """The tool in a D-Bus session of its own with gnome-keyring running
        (the login keyring persists in the test's data directory), or with no
        session bus at all."""
        env = dict(self.env, **({"MCP_TAVRIN_KEY": key} if key else {}))
        command = [TOOL, *args]
        if keyring:
            command = ["dbus-run-session", "--", "sh", "-c", WITH_KEYRING, "sh", *command]
        with subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                              start_new_session=True) as process:
            try:
                stdout, stderr = process.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                raise
        self.assertNotIn(process.returncode, (90, 91), f"the test keyring did not start: {stderr}")
        return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)

    def store_command(self, backend, *args, key=None, keyring=True):
        return self.run_tool(str(self.store), backend, *args, key=key, keyring=keyring)

    def keyring_key(self):
        done = self.run_tool("keyring-get")
        return done.stdout.strip() if done.returncode == 0 else None

    def decrypts_with(self, key):
        try:
            Fernet(key.encode()).decrypt(self.store.read_bytes())
            return True
        except InvalidToken:
            return False

    def test_keyring_backend_creates_the_key_and_another_process_finds_it(self):
        done = self.store_command("keyring", "set", "tundrik", '{"kind": "file", "ib_password": "s3cret-pass"}')
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(CREATED, done.stderr)

        key = self.keyring_key()
        self.assertIsNotNone(key, "no key under service mcp-tavrin, user fernet-key")
        self.assertTrue(self.decrypts_with(key))
        self.assertNotIn(key, done.stderr)

        again = self.store_command("keyring", "list")
        self.assertEqual((again.returncode, json.loads(again.stdout)), (0, ["tundrik"]), again.stderr)
        self.assertNotIn(CREATED, again.stderr)
        self.assertEqual(self.keyring_key(), key)

    def test_auto_creates_the_key_in_the_keyring_even_with_the_variable_set(self):
        env_key = Fernet.generate_key().decode()
        done = self.store_command("auto", "set", "tundrik", '{"kind": "file"}', key=env_key)
        self.assertEqual(done.returncode, 0, done.stderr)

        key = self.keyring_key()
        self.assertIsNotNone(key)
        self.assertNotEqual(key, env_key)
        self.assertTrue(self.decrypts_with(key))
        self.assertFalse(self.decrypts_with(env_key))
        done = self.store_command("auto", "list")
        self.assertEqual(json.loads(done.stdout), ["tundrik"], done.stderr)

    def test_no_key_is_made_for_a_store_another_key_wrote(self):
        env_key = Fernet.generate_key().decode()
        done = self.store_command("env", "set", "tundrik", '{"kind": "file"}', key=env_key, keyring=False)
        self.assertEqual(done.returncode, 0, done.stderr)

        done = self.store_command("keyring", "list")
        self.assertEqual(done.returncode, 3)
        self.assertEqual(messages(done.stderr), [KEYRING_MESSAGE])
        self.assertIsNone(self.keyring_key())

        done = self.store_command("auto", "list", key=env_key)
        self.assertEqual((done.returncode, json.loads(done.stdout)), (0, ["tundrik"]), done.stderr)
        self.assertIsNone(self.keyring_key())

    def test_without_a_secret_service_auto_takes_the_variable(self):
        done = self.store_command("keyring", "set", "tundrik", '{"kind": "file"}', keyring=False)
        self.assertEqual(done.returncode, 3)
        self.assertEqual(messages(done.stderr), [KEYRING_MESSAGE])

        done = self.store_command("auto", "set", "tundrik", '{"kind": "file"}', keyring=False)
        self.assertEqual(done.returncode, 3)
        self.assertTrue(done.stderr.startswith("no secret key available: this host has no usable OS keyring ("),
                        done.stderr)
        self.assertIn("), so the key must come from $MCP_TAVRIN_KEY.\nGenerate one and make it visible to this"
                      " process:\n", done.stderr)
        self.assertFalse(self.store.exists())

        env_key = Fernet.generate_key().decode()
        done = self.store_command("auto", "set", "tundrik", '{"kind": "file"}', key=env_key, keyring=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(self.decrypts_with(env_key))
        done = self.store_command("auto", "list", key=env_key, keyring=False)
        self.assertEqual(json.loads(done.stdout), ["tundrik"], done.stderr)


if __name__ == "__main__":
    unittest.main()
