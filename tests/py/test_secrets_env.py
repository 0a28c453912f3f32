"""`secrets-env --for rowline` as rowline runs it: a child process without a
shell, the start token and a line feed on its standard input, NAME=value lines
read from its standard output, the exit code and at most one reason line on
its standard error. The store is written with the reference Fernet
(python3-cryptography), the start record and rowline.config.json as the
program writes them."""

import hashlib
import json
import os
import secrets
import subprocess
import tempfile
import unittest
from pathlib import Path

from cryptography.fernet import Fernet

BIN = os.environ["TAVRIN_BIN"]

MISSING = "profiles referenced by rowline.config.json but not in the secret store: "
MISMATCH = "the start token does not match the running rowline's\n"


def env_key(profile, suffix):
    slug = "".join(c if c.isascii() and c.isalnum() else "_" for c in profile)
    while "__" in slug:
        slug = slug.replace("__", "_")
    return f"TV_{slug.strip('_').upper()}_{suffix}"


class SecretsEnvExchange(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = Path(self.temp.name) / "stack root"
        self.etc = self.root / "etc"
        self.etc.mkdir(parents=True)
        # Only the stack root comes from the command line: the key backend from the stack's own settings.
        (self.etc / "tavrin.yaml").write_text("secret_backend: env\n", encoding="utf-8")
        self.key = Fernet.generate_key().decode()
        self.token = secrets.token_urlsafe(32)

    def tearDown(self):
        self.temp.cleanup()

    def store(self, profiles, key=None):
        document = json.dumps({"version": 1, "profiles": profiles}).encode()
        path = self.root / "secrets" / "secrets.enc"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(Fernet((key or self.key).encode()).encrypt(document))

    def config(self, aliases):
        databases = {alias: {"type": "file", "file": f"/srv/{alias}",
                             "user": "${" + env_key(alias, "USER") + "}",
                             "password": "${" + env_key(alias, "PASS") + "}"} for alias in aliases}
        text = json.dumps({"databases": databases, "default": aliases[0],
                           "limits": {"max_rows": 100}}, indent=2, ensure_ascii=False)
        (self.etc / "rowline.config.json").write_text(text, encoding="utf-8")

    def start_record(self, token=None):
        record = {"pid": 4242, "started_at": "2026-08-04T10:15:02+03:00", "log_offset": 0,
                  "credentials": {}, "secrets_command": True,
                  "secrets_token": hashlib.sha256((token or self.token).encode()).hexdigest()}
        (self.etc / "rowline.start.json").write_text(json.dumps(record, indent=1), encoding="utf-8")

    def exchange(self, stdin=None, args=None):
        """Runs the command as rowline does; gives (code, stdout bytes, stderr text)."""
        env = {name: value for name, value in os.environ.items() if not name.startswith(("MCP_", "TV_"))}
        env["MCP_TAVRIN_KEY"] = self.key
        command = [BIN, "secrets-env", *(args or ["--for", "rowline", "--stack-root", str(self.root)])]
        done = subprocess.run(command, input=(self.token + "\n").encode() if stdin is None else stdin,
                              capture_output=True, timeout=30, env=env)
        return done.returncode, done.stdout, done.stderr.decode()

    def assert_refused(self, code, reason, **kwargs):
        result = self.exchange(**kwargs)
        self.assertEqual(result, (code, b"", reason))

    def audit(self):
        lines = (self.root / "logs" / "audit.log").read_text(encoding="utf-8").splitlines()
        return [json.loads(line) for line in lines]

    def test_0_present_values_written_missing_profiles_named(self):
        self.store({"tundrik": {"kind": "file", "ib_user": "Администратор", "ib_password": "пароль = \"1\""},
                    "empty-pass": {"kind": "file", "ib_user": "reader", "ib_password": ""},
                    "unused": {"ib_user": "u", "ib_password": "unused-secret"}})
        self.config(["tundrik", "base-2", "empty-pass"])
        self.start_record()
        # rowline writes a line feed; an operator's CR LF is trimmed as well.
        for stdin in [(self.token + "\n").encode(), (self.token + "\r\n").encode()]:
            code, out, err = self.exchange(stdin=stdin)
            self.assertEqual(code, 0, err)
            self.assertEqual(out, "TV_EMPTY_PASS_PASS=\nTV_EMPTY_PASS_USER=reader\n"
                                  "TV_TUNDRIK_PASS=пароль = \"1\"\nTV_TUNDRIK_USER=Администратор\n".encode())
            self.assertEqual(err, MISSING + "base-2\n")

        entry = self.audit()[-1]
        self.assertEqual(entry["tool"], "secrets_env")
        self.assertEqual(entry["status"], "ok")
        self.assertEqual(entry["args"], {"for": "rowline", "missing": ["base-2"], "names": [
            "TV_EMPTY_PASS_PASS", "TV_EMPTY_PASS_USER", "TV_TUNDRIK_PASS", "TV_TUNDRIK_USER"]})
        self.assertNotIn("пароль", (self.root / "logs" / "audit.log").read_text(encoding="utf-8"))

    def test_0_with_the_settings_file_named_by_config(self):
        self.store({"tundrik": {"ib_user": "u", "ib_password": "pw"}})
        self.config(["tundrik"])
        self.start_record()
        settings = self.etc / "tavrin.yaml"
        settings.write_text(f"stack_root: {json.dumps(str(self.root))}\nsecret_backend: env\n", encoding="utf-8")
        code, out, err = self.exchange(args=["--for", "rowline", "--config", str(settings)])
        self.assertEqual((code, out, err), (0, b"TV_TUNDRIK_PASS=pw\nTV_TUNDRIK_USER=u\n", ""))

    def test_1_settings_that_cannot_be_loaded(self):
        (self.etc / "tavrin.yaml").write_text("secret_backend: [unclosed\n", encoding="utf-8")
        code, out, err = self.exchange()
        self.assertEqual((code, out), (1, b""))
        self.assertTrue(err.startswith("cannot load the tavrin settings: SettingsFileError: "), err)
        self.assertEqual(err.count("\n"), 1, err)

        self.assert_refused(1, "cannot load the tavrin settings: ValueError: stack_root is required — set it in"
                               " tavrin.yaml or pass --stack-root\n", args=["--for", "rowline"])

    def test_1_two_profiles_map_to_one_variable(self):
        cases = [
            ({"ib_user": "same", "ib_password": "first-pass"}, {"ib_user": "same", "ib_password": "second-pass"},
             "TV_A_B_PASS"),
            ({"ib_user": "first", "ib_password": "same-pass"}, {"ib_user": "second", "ib_password": "same-pass"},
             "TV_A_B_USER"),
        ]
        self.config(["a-b", "a_b"])
        self.start_record()
        for first, second, name in cases:
            with self.subTest(name=name):
                self.store({"a_b": second, "a-b": first})
                self.assert_refused(1, f"profiles 'a-b' and 'a_b' both map to {name}; rename one of them\n")
        self.assertEqual(self.audit()[-1]["args"], {"for": "rowline", "code": 1})

    def test_2_rejected_command_line(self):
        for args in [["--for", "onec", "--stack-root", str(self.root)], ["--stack-root", str(self.root)]]:
            with self.subTest(args=args):
                code, out, err = self.exchange(args=args)
                self.assertEqual((code, out), (2, b""))
                self.assertIn("secrets-env", err)

    def test_3_store_that_cannot_be_opened(self):
        self.store({"tundrik": {"ib_user": "u", "ib_password": "pw"}}, key=Fernet.generate_key().decode())
        self.config(["tundrik"])
        self.start_record()
        code, out, err = self.exchange()
        self.assertEqual((code, out), (3, b""))
        self.assertTrue(err.startswith(f"cannot decrypt {self.root / 'secrets' / 'secrets.enc'} - "), err)
        self.assertEqual(err.count("\n"), 1, err)

    def test_4_value_that_is_not_one_line(self):
        self.config(["tundrik"])
        self.start_record()
        for field, value, word in [("ib_password", "two\nlines", "pass"), ("ib_user", "nul\u0000user", "user")]:
            with self.subTest(field=field):
                self.store({"tundrik": {"ib_user": "u", "ib_password": "pw", field: value}})
                self.assert_refused(4, f"profile 'tundrik': {word} contains a line break or NUL and cannot be"
                                       " passed as one line\n")

    def test_5_configuration_missing_or_not_json(self):
        self.store({"tundrik": {"ib_user": "u", "ib_password": "pw"}})
        self.start_record()
        path = self.etc / "rowline.config.json"
        self.assert_refused(5, f"cannot read {path}: FileSystemError\n")
        path.write_text("{\"databases\": ", encoding="utf-8")
        self.assert_refused(5, f"cannot read {path}: ValueError\n")

    def test_6_no_start_record_or_a_token_that_does_not_match(self):
        self.store({"tundrik": {"ib_user": "u", "ib_password": "secret-pass"}})
        # Without a record the configuration is not even looked at (it is missing: that would be 5).
        no_record = ("no record of a rowline started by this tavrin with a start token"
                     f" ({self.etc / 'rowline.start.json'})\n")
        self.assert_refused(6, no_record)
        self.assert_refused(6, no_record, stdin=b"")

        self.config(["tundrik"])
        self.start_record()
        long_token = "a" * 5000
        cases = [
            ("another token", b"x" + (self.token + "\n").encode()),
            ("nothing", b""),
            ("invalid UTF-8", self.token.encode() + b"\xff\n"),
        ]
        for what, stdin in cases:
            with self.subTest(what=what):
                self.assert_refused(6, MISMATCH, stdin=stdin)
        # Only 4096 bytes are read: a token longer than that never matches its own digest.
        self.start_record(token=long_token)
        self.assert_refused(6, MISMATCH, stdin=(long_token + "\n").encode())

        entry = self.audit()[-1]
        self.assertEqual((entry["status"], entry["args"]), ("error", {"for": "rowline", "code": 6}))


if __name__ == "__main__":
    unittest.main()
