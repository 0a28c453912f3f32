"""The secret store file against the reference Fernet implementation
(python3-cryptography): what this program writes the reference reads with the
same key, what the reference writes this program reads, and a damaged or
foreign file is refused with the message that names it."""

import json
import os
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

from cryptography.fernet import Fernet

TOOL = os.path.join(os.environ.get("TAVRIN_BUILD_DIR", "build"), "tests", "secret_store_tool")

CANNOT_DECRYPT = (
    "cannot decrypt {path} - it was written with a different key ($MCP_TAVRIN_KEY rotated or replaced, or a"
    " keyring entry from another account). Either set the key that encrypted it and restart the process, or move"
    " the file aside and enter the profiles again with set_profile - what is inside cannot be recovered without"
    " that key.\n")


def tool(store, key, *args):
    env = {name: value for name, value in os.environ.items() if name != "MCP_TAVRIN_KEY"}
    if key is not None:
        env["MCP_TAVRIN_KEY"] = key
    return subprocess.run([TOOL, str(store), "env", *args], capture_output=True, text=True, timeout=30, env=env)


class StoreFileInterop(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.store = Path(self.temp.name) / "secrets" / "secrets.enc"
        self.key = Fernet.generate_key().decode()

    def tearDown(self):
        self.temp.cleanup()

    def set_profile(self, name, fields):
        done = tool(self.store, self.key, "set", name, json.dumps(fields))
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_store_written_here_is_read_by_the_reference(self):
        tundrik = {"kind": "file", "file": "C:\\Базы\\Тундрик", "ib_user": "Администратор",
                   "ib_password": "пароль \"1\"", "production": False}
        self.set_profile("тундрик", tundrik)
        self.set_profile("base-2", {"kind": "server", "srvr": "srv:1541", "ref": "base2"})
        first_token = self.store.read_bytes()
        self.set_profile("base-2", {"note": "тест"})

        token = self.store.read_bytes()
        self.assertNotEqual(token, first_token)
        plaintext = Fernet(self.key.encode()).decrypt(token)
        self.assertTrue(plaintext.isascii(), plaintext)
        document = json.loads(plaintext)
        self.assertEqual(list(document), ["version", "profiles"])
        self.assertEqual(document["version"], 1)
        self.assertEqual(list(document["profiles"]), ["тундрик", "base-2"])
        self.assertEqual(list(document["profiles"]["тундрик"].items()), list(tundrik.items()))
        self.assertEqual(document["profiles"]["base-2"],
                         {"kind": "server", "srvr": "srv:1541", "ref": "base2", "note": "тест"})

        self.assertEqual(stat.S_IMODE(self.store.stat().st_mode), 0o600)
        self.assertEqual(sorted(p.name for p in self.store.parent.iterdir()), ["secrets.enc", "secrets.enc.lock"])

    def test_token_made_by_the_reference_is_read_here(self):
        profiles = {"zeta": {"kind": "file", "file": "/srv/z", "db_password": "pw"},
                    "альфа": {"kind": "server", "cluster_password": "кластер"}}
        self.store.parent.mkdir(parents=True)
        self.store.write_bytes(Fernet(self.key.encode()).encrypt(
            json.dumps({"version": 1, "profiles": profiles}).encode()))

        done = tool(self.store, self.key, "dump")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(json.loads(done.stdout), profiles)
        self.assertEqual(json.loads(tool(self.store, self.key, "list").stdout), ["zeta", "альфа"])
        self.assertEqual(json.loads(tool(self.store, self.key, "describe", "альфа").stdout),
                         {"kind": "server", "cluster_password": "***set***"})

    def test_damaged_or_foreign_store_is_refused_naming_the_file(self):
        self.set_profile("tundrik", {"kind": "file", "ib_password": "s3cret-pass"})
        good = self.store.read_bytes()
        middle = len(good) // 2
        flipped = good[:middle] + (b"B" if good[middle:middle + 1] == b"A" else b"A") + good[middle + 1:]
        cases = [
            ("one byte changed", flipped, self.key),
            ("cut short", good[: len(good) - 10], self.key),
            ("cut in half", good[:middle], self.key),
            ("another key", good, Fernet.generate_key().decode()),
        ]
        for what, content, key in cases:
            with self.subTest(what):
                self.store.write_bytes(content)
                for command in (["check"], ["list"], ["set", "tundrik", '{"note": "x"}'], ["delete", "tundrik"]):
                    done = tool(self.store, key, *command)
                    self.assertEqual(done.returncode, 3, (command, done.stdout))
                    self.assertEqual(done.stderr, CANNOT_DECRYPT.format(path=self.store))
                    self.assertEqual(done.stdout, "")
                self.assertEqual(self.store.read_bytes(), content)

    def test_without_a_key_only_a_missing_store_can_be_read(self):
        done = tool(self.store, None, "list")
        self.assertEqual((done.returncode, done.stdout), (0, "[]\n"), done.stderr)
        done = tool(self.store, None, "set", "tundrik", '{"kind": "file"}')
        self.assertEqual(done.returncode, 3)
        self.assertTrue(done.stderr.startswith(
            "secret_backend=env but $MCP_TAVRIN_KEY is not set.\n"
            "Generate one and make it visible to this process:\n"), done.stderr)
        self.assertFalse(self.store.exists())

        done = tool(self.store, "bm90LWEta2V5", "set", "tundrik", '{"kind": "file"}')
        self.assertEqual(done.returncode, 3)
        self.assertIn("not a valid Fernet key", done.stderr)
        self.assertNotIn("bm90LWEta2V5", done.stderr)

    def test_two_processes_writing_at_once_lose_no_profile(self):
        # `profile set` on the command line and set_profile in the running
        # server are two processes changing one store; each must see the
        # other's profiles before it writes its own, and the file must stay
        # one whole token the reference can decrypt.
        env = dict(os.environ, MCP_TAVRIN_KEY=self.key)
        writers = [subprocess.Popen([TOOL, str(self.store), "env", "set-many", prefix, "200"], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                   for prefix in ("cli", "server")]
        results = [(writer.communicate(timeout=240), writer.returncode) for writer in writers]
        for (out, err), code in results:
            self.assertEqual((code, out), (0, "200\n"), err)

        document = json.loads(Fernet(self.key.encode()).decrypt(self.store.read_bytes()))
        expected = {f"{prefix}-{i}": {"kind": "file", "ib_password": f"pw-{prefix}-{i}"}
                    for prefix in ("cli", "server") for i in range(200)}
        self.assertEqual(len(document["profiles"]), 400)
        self.assertEqual(document["profiles"], expected)
        self.assertEqual(stat.S_IMODE(self.store.stat().st_mode), 0o600)
        self.assertEqual(sorted(p.name for p in self.store.parent.iterdir()), ["secrets.enc", "secrets.enc.lock"])


if __name__ == "__main__":
    unittest.main()
