"""`profile set` as the operator meets it: the real executable on a real
pseudo-terminal for the hidden prompts, piped standard input for scripts, and
the store file read back with the reference Fernet implementation."""

import json
import os
import select
import subprocess
import tempfile
import termios
import time
import unittest
from pathlib import Path

from cryptography.fernet import Fernet

BIN = os.environ["TAVRIN_BIN"]
PROMPT_IB = "Пароль пользователя ИБ: "
PROMPT_DB = "Пароль пользователя СУБД: "
AGAIN = "Повторите: "
MISMATCH = "Значения не совпали, попробуйте ещё раз."
WAIT = 30  # seconds to wait for the program before the test gives up


def clean_env(**extra):
    # No key, no desktop session: the store's key comes only from what a test gives.
    env = {name: value for name, value in os.environ.items()
           if name not in ("MCP_TAVRIN_KEY", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
    env.update(extra)
    return env


class Terminal:
    """The program with a pseudo-terminal as standard input and standard error
    (where the prompts go) and a pipe as standard output (the YAML result)."""

    def __init__(self, args, env):
        self.master, slave = os.openpty()
        self.slave = slave
        self.process = subprocess.Popen([BIN, *args], stdin=slave, stdout=subprocess.PIPE, stderr=slave,
                                        env=env, start_new_session=True)
        self.screen = b""
        self.seen = 0  # how much of the screen earlier expectations used up

    def expect(self, text):
        """Waits for the text to appear after what earlier calls matched."""
        wanted = text.encode()
        deadline = time.monotonic() + WAIT
        while self.screen.find(wanted, self.seen) < 0:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {text!r} on the terminal; it shows {self.text()!r}")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.screen += os.read(self.master, 4096)
                except OSError:
                    raise AssertionError(f"terminal closed before {text!r}; it shows {self.text()!r}")
        self.seen = self.screen.find(wanted, self.seen) + len(wanted)
        return self

    def type(self, line):
        os.write(self.master, line.encode() + b"\n")
        return self

    def echo_is_on(self):
        return bool(termios.tcgetattr(self.slave)[3] & termios.ECHO)

    def finish(self):
        stdout, _ = self.process.communicate(timeout=WAIT)
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        return self.process.returncode, stdout.decode()

    def text(self):
        return self.screen.decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self.process.stdout:
            self.process.stdout.close()
        os.close(self.master)
        os.close(self.slave)


class ProfileSetCase(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = Path(self.temp.name) / "stack"
        (self.root / "etc").mkdir(parents=True)
        (self.root / "etc" / "tavrin.yaml").write_text("secret_backend: env\n", encoding="utf-8")
        self.key = Fernet.generate_key().decode()
        self.env = clean_env(MCP_TAVRIN_KEY=self.key)

    def tearDown(self):
        self.temp.cleanup()

    def args(self, *more):
        return ["profile", "set", "--stack-root", str(self.root), *more]

    def piped(self, *more, stdin="", env=None):
        return subprocess.run([BIN, *self.args(*more)], input=stdin.encode(), capture_output=True, timeout=WAIT,
                              env=env or self.env)

    def on_terminal(self, *more, env=None):
        terminal = Terminal(self.args(*more), env or self.env)
        self.addCleanup(terminal.close)
        return terminal

    def profiles(self):
        token = (self.root / "secrets" / "secrets.enc").read_bytes()
        return json.loads(Fernet(self.key.encode()).decrypt(token))["profiles"]

    def audit(self):
        path = self.root / "logs" / "audit.log"
        return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]

    def seed(self, name="tundrik", password="old-pass"):
        done = self.piped("--name", name, "--kind", "file", "--ib-user", "agent", "--ib-password-stdin",
                          stdin=password + "\n")
        self.assertEqual(done.returncode, 0, done.stderr.decode())


class HiddenPrompts(ProfileSetCase):
    def test_asks_twice_without_echo_and_saves(self):
        terminal = self.on_terminal("--name", "tundrik", "--kind", "file", "--ib-user", "agent")
        terminal.expect(PROMPT_IB)
        self.assertFalse(terminal.echo_is_on())
        terminal.type("тайна 1 ").expect(AGAIN).type("тайна 1 ")
        code, stdout = terminal.finish()

        self.assertEqual(code, 0, terminal.text())
        self.assertNotIn("тайна", terminal.text())
        self.assertNotIn("тайна", stdout)
        self.assertTrue(terminal.echo_is_on(), "echo stays off after the prompt")
        self.assertTrue(stdout.startswith("status: ok\nname: tundrik\naction: created\nprofile:\n"), stdout)
        self.assertIn('  ib_password: "***set***"\n', stdout)
        self.assertTrue(stdout.endswith(
            "Профиль сохранён. Инструменты таврина берут его по имени: profile='tundrik'.\n"
            "Проверить: describe_profile / list_profiles - секреты не показываются.\n"), stdout)
        self.assertEqual(self.profiles()["tundrik"], {"kind": "file", "ib_user": "agent", "ib_password": "тайна 1 "})
        last = self.audit()[-1]
        self.assertEqual((last["tool"], last["status"], last["args"], last["detail"]),
                         ("profile_set_cli", "ok", {"name": "tundrik", "via": "cli"},
                          "entered at the console: ib_password"))

    def test_an_empty_first_entry_keeps_the_stored_password(self):
        self.seed()
        terminal = self.on_terminal("--name", "tundrik", "--ib-user", "agent2")
        terminal.expect(PROMPT_IB).type("")
        code, stdout = terminal.finish()

        self.assertEqual(code, 0, terminal.text())
        self.assertNotIn(AGAIN, terminal.text())
        self.assertIn("action: updated\n", stdout)
        self.assertEqual(self.profiles()["tundrik"], {"kind": "file", "ib_user": "agent2", "ib_password": "old-pass"})
        self.assertEqual(self.audit()[-1]["detail"], "entered at the console: ib_password")

    def test_mismatches_retry_and_three_of_them_change_nothing(self):
        self.seed()
        before = (self.root / "secrets" / "secrets.enc").read_bytes()
        terminal = self.on_terminal("--name", "tundrik", "--cluster-password-ask", "--ib-user", "x")
        for attempt in range(3):
            terminal.expect(PROMPT_IB).type(f"first-{attempt}").expect(AGAIN).type(f"second-{attempt}")
            terminal.expect(MISMATCH)
        code, stdout = terminal.finish()

        self.assertEqual(code, 1)
        self.assertEqual(stdout, "")
        self.assertIn("пароль пользователя иб: три попытки подряд не совпали, профиль не изменён\r\n", terminal.text())
        self.assertNotIn("Пароль администратора кластера", terminal.text())
        self.assertNotIn("first-", terminal.text())
        self.assertNotIn("second-", terminal.text())
        self.assertEqual((self.root / "secrets" / "secrets.enc").read_bytes(), before)

    def test_a_mismatch_then_a_match_saves_the_matching_entry(self):
        terminal = self.on_terminal("--name", "pg", "--db-user", "postgres")
        terminal.expect(PROMPT_DB).type("one").expect(AGAIN).type("two")
        terminal.expect(MISMATCH).expect(PROMPT_DB).type("three").expect(AGAIN).type("three")
        code, _ = terminal.finish()

        self.assertEqual(code, 0, terminal.text())
        self.assertEqual(self.profiles()["pg"], {"db_user": "postgres", "db_password": "three"})


class PipedInput(ProfileSetCase):
    def test_stdin_flags_read_lines_in_order_and_keep_trailing_blanks(self):
        done = self.piped("--name", "srv", "--kind", "server", "--db-password-stdin", "--ib-password-stdin",
                          stdin="ib secret  \r\nдб пароль \n")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(self.profiles()["srv"], {"kind": "server", "ib_password": "ib secret  ",
                                                  "db_password": "дб пароль "})
        self.assertNotIn("secret", done.stdout.decode())
        self.assertNotIn("пароль ", done.stdout.decode())
        self.assertEqual(self.audit()[-1]["detail"], "entered at the console: db_password, ib_password")

    def test_a_login_without_a_terminal_is_saved_alone_and_says_why(self):
        self.seed()
        done = self.piped("--name", "tundrik", "--ib-user", "agent2", "--db-user", "sa")
        stderr = done.stderr.decode()
        self.assertEqual(done.returncode, 0, stderr)
        for partner, flag in (("ib_user", "--ib-password-stdin"), ("db_user", "--db-password-stdin")):
            self.assertIn(f"{partner} задан, но пароль не запрошен: ввод не с терминала. Для автоматизации"
                          f" используйте {flag}.\n", stderr)
        self.assertEqual(self.profiles()["tundrik"],
                         {"kind": "file", "ib_user": "agent2", "ib_password": "old-pass", "db_user": "sa"})
        self.assertEqual(self.audit()[-1]["detail"], "entered at the console: no secret")

    def test_refusals_exit_1_and_write_nothing(self):
        self.seed()
        before = (self.root / "secrets" / "secrets.enc").read_bytes()
        cases = [
            (["--name", "x", "--ib-password-stdin"], "",
             "--ib-password-stdin: на stdin нет строки с паролем (поток пуст). Передайте пароль так:"
             " echo пароль | mcp-tavrin profile set ... --ib-password-stdin\n"),
            (["--name", "x", "--ib-password-stdin", "--cluster-password-stdin"], "only-one\n",
             "--cluster-password-stdin: на stdin нет строки с паролем (поток пуст). Передайте пароль так:"
             " echo пароль | mcp-tavrin profile set ... --cluster-password-stdin\n"),
            (["--name", "x", "--credentials-from", "призрак", "--ib-password-stdin"], "never-read\n",
             "--credentials-from: профиля 'призрак' нет в хранилище (list_profiles покажет имеющиеся)\n"),
        ]
        for args, stdin, message in cases:
            with self.subTest(args=args):
                done = self.piped(*args, stdin=stdin)
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.decode().endswith(message), done.stderr.decode())
                self.assertEqual(done.stdout, b"")
        self.assertEqual((self.root / "secrets" / "secrets.enc").read_bytes(), before)

    def test_credentials_from_copies_without_asking(self):
        self.seed("source", "src-pass")
        done = self.piped("--name", "copy", "--kind", "file", "--ib-user", "tester", "--credentials-from", "source")
        stdout = done.stdout.decode()
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertNotIn("пароль не запрошен", done.stderr.decode())
        self.assertIn("credentials_from: source\ncredentials_copied:\n  - ib_password\n", stdout)
        self.assertNotIn("src-pass", stdout)
        self.assertEqual(self.profiles()["copy"], {"kind": "file", "ib_user": "tester", "ib_password": "src-pass"})

    def test_next_steps_look_at_rowline(self):
        (self.root / "servers" / "rowline").mkdir(parents=True)
        config = self.root / "etc" / "rowline.config.json"
        done = self.piped("--name", "tundrik", "--kind", "file")
        self.assertTrue(done.stdout.decode().endswith(
            f"rowline эту базу пока не обслуживает: профиля tundrik нет в {config}. Добавить -"
            " configure_mcp_server('rowline', profiles=[...]) через агента, затем перезапустить rowline.\n"))

        config.write_text(json.dumps({"databases": {"tundrik": {}}}), encoding="utf-8")
        done = self.piped("--name", "tundrik", "--note", "n")
        self.assertTrue(done.stdout.decode().endswith(
            "секреты не показываются.\nrowline не запущен - учётки он возьмёт при следующем старте.\n"))


class StoreThatDoesNotOpen(ProfileSetCase):
    COMMON_TAIL = [
        "",
        "Команда выполняется от учётной записи: оператор",
    ]

    def run_closed(self, backend):
        self.seed()
        (self.root / "etc" / "tavrin.yaml").write_text(f"secret_backend: {backend}\n", encoding="utf-8")
        env = clean_env(USERNAME="оператор")
        terminal = self.on_terminal("--name", "tundrik", "--ib-user", "agent", env=env)
        code, stdout = terminal.finish()
        self.assertEqual(code, 3)
        self.assertNotIn("Пароль", terminal.text())
        last = self.audit()[-1]
        self.assertEqual((last["tool"], last["status"], last["args"], last["detail"]),
                         ("profile_set_cli", "error", {"name": "tundrik", "via": "cli"},
                          "secret store not accessible"))
        self.assertEqual(self.profiles()["tundrik"]["ib_password"], "old-pass")
        return stdout.split("\n")

    def head_and_rest(self, lines, message_start):
        """Checks the head and the indented store message; gives the lines after it."""
        self.assertEqual(lines[:2], ["Хранилище учёток не открылось - профиль не сохранён.", ""])
        self.assertTrue(lines[2].startswith("  " + message_start), lines[2])
        blank = lines.index("", 2)
        for line in lines[2:blank]:
            self.assertTrue(line.startswith("  "), line)
        self.assertIn("  Generate one and make it visible to this process:", lines[2:blank])
        return lines[blank:]

    def test_env_backend_without_the_key(self):
        lines = self.run_closed("env")
        rest = self.head_and_rest(lines, "secret_backend=env but $MCP_TAVRIN_KEY is not set.")
        self.assertEqual(lines[2], "  secret_backend=env but $MCP_TAVRIN_KEY is not set.")
        self.assertEqual(rest, self.COMMON_TAIL + [
            "secret_backend: env",
            f"Файл хранилища: {self.root / 'secrets' / 'secrets.enc'}",
            "",
            "MCP_TAVRIN_KEY должна быть машинной (Machine) переменной и видимой",
            "этому процессу: заданная только что переменная видна только тем",
            "процессам, которые запущены после этого - откройте новую консоль.",
            "Ключ должен быть тем же, которым зашифрован secrets.enc; другой",
            "ключ сделает файл нечитаемым.",
            "",
        ])

    def test_auto_backend_without_a_keyring_or_a_key(self):
        lines = self.run_closed("auto")
        rest = self.head_and_rest(lines, "no secret key available: this host has no usable OS keyring")
        self.assertEqual(rest, self.COMMON_TAIL + [
            "secret_backend: auto",
            f"Файл хранилища: {self.root / 'secrets' / 'secrets.enc'}",
            "",
            "При secret_backend=keyring ключ лежит в хранилище учётных данных",
            "той учётной записи, под которой работает стек, и другой учётной",
            "записи он не виден. Автозапуск стека - задача планировщика от имени",
            "SYSTEM, поэтому из сессии администратора ключ SYSTEM не читается.",
            "Два выхода:",
            "",
            "  1. Выполнить эту же команду от учётной записи стека:",
            f"       sudo -u <пользователь юнита> {os.path.realpath(BIN)} profile set --name ...",
            "     (учётная запись указана в User= юнита systemd)",
            "",
            "  2. Либо перевести стек на ключ в машинной переменной",
            "     MCP_TAVRIN_KEY - так делает install-windows.ps1: задать",
            "     переменную, прописать secret_backend: env в etc/tavrin.yaml",
            "     и перезапустить стек.",
            "     ВНИМАНИЕ: профили, сохранённые прежним ключом, после перехода",
            "     не прочитаются - их придётся ввести заново.",
            "",
        ])


if __name__ == "__main__":
    unittest.main()
