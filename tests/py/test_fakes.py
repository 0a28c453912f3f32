"""The platform doubles (1cv8, ibcmd, rac) against their contract in
tests/fakes/README.md: the command lines the system builds, the exit codes,
the /Out log bytes, the state files, and the injected faults. Later tests of
the 1C tools stand on these behaviours, so each is driven here through the
built programs in TAVRIN_FAKES_DIR."""

import json
import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

FAKES = Path(os.environ["TAVRIN_FAKES_DIR"])
ONEC, IBCMD, RAC = str(FAKES / "1cv8"), str(FAKES / "ibcmd"), str(FAKES / "rac")

BOM = b"\xef\xbb\xbf"
DIAGNOSTIC = re.compile(r"\{([^\s}]+)\s+([^(}]+)\((\d+),(\d+)\)\}:\s*(.+)")
STARTUP = ["/DisableStartupDialogs", "/DisableStartupMessages"]

CONFIGURATION_XML = ('\ufeff<?xml version="1.0" encoding="UTF-8"?>\r\n'
                     "<MetaDataObject>\r\n<Configuration/>\r\n</MetaDataObject>\r\n")
GOOD_MODULE = "Процедура Привет() Экспорт\r\n\tСообщить(1);\r\nКонецПроцедуры\r\n"
# The function never ends: the procedure after it starts inside it.
BROKEN_MODULE = ("Функция Сумма(А, Б) Экспорт\r\n\tВозврат А + Б;\r\n\r\n"
                 "Процедура Другая()\r\nКонецПроцедуры\r\n")


def parse_records(text):
    """rac output as the system reads it: key : value lines, blank lines between records."""
    records, current = [], {}
    for line in text.splitlines():
        if not line.strip():
            if current:
                records.append(current)
                current = {}
            continue
        if ":" in line:
            key, value = line.split(":", 1)
            value = value.strip()
            if len(value) >= 2 and value[0] == value[-1] == '"':
                value = value[1:-1].replace('""', '"')
            current[key.strip()] = value
    if current:
        records.append(current)
    return records


class FakeCase(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = Path(self.temp.name)
        self.env = dict(os.environ, HOME=str(self.root / "home"),
                        FAKE_IBCMD_DBMS_ROOT=str(self.root / "dbms"),
                        FAKE_1C_SERVER_ROOT=str(self.root / "cluster"))
        self.env.pop("FAKE_RAC_STATE", None)

    def tearDown(self):
        self.temp.cleanup()

    def run_program(self, *args, timeout=30):
        return subprocess.run([str(a) for a in args], env=self.env, capture_output=True, timeout=timeout)

    def create_base(self, name="base dir"):
        base = self.root / name
        log = self.root / "create.log"
        conn = f'File="{base}";Locale="ru_RU";'
        done = self.run_program(ONEC, "CREATEINFOBASE", conn, *STARTUP, "/Out", log)
        self.assertEqual(done.returncode, 0, log.read_bytes().decode("utf-8-sig"))
        return base

    def designer(self, base, *batch, auth=(), connection=None):
        """One DESIGNER run; answers (exit code, raw log bytes)."""
        log = self.root / "designer.log"
        if log.exists():
            log.unlink()
        connection = connection or ["/F", base]
        done = self.run_program(ONEC, "DESIGNER", *connection, *auth, *STARTUP, *batch, "/Out", log)
        return done.returncode, log.read_bytes() if log.exists() else None

    def log_text(self, raw):
        self.assertTrue(raw.startswith(BOM), raw[:20])
        return raw[len(BOM):].decode("utf-8")

    def state(self, base):
        return json.loads((Path(base) / "1Cv8.1CD").read_text(encoding="utf-8"))

    def write_state(self, base, state):
        (Path(base) / "1Cv8.1CD").write_text(json.dumps(state, ensure_ascii=False), encoding="utf-8")

    def write_sources(self, directory, files):
        for relative, text in files.items():
            path = Path(directory) / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(text.encode("utf-8"))


class DesignerSources(FakeCase):
    def test_createinfobase_writes_a_bom_log_and_the_infobase_list(self):
        base = self.create_base("Новая база")
        raw = (self.root / "create.log").read_bytes()
        self.assertTrue(raw.startswith(BOM))
        self.assertTrue(raw.endswith(b"\r\n"))
        self.assertTrue((base / "1Cv8.1CD").is_file())
        conn = f'File="{base}";Locale="ru_RU";'
        again = self.run_program(ONEC, "CREATEINFOBASE", conn, "/AddToList", "Склад", *STARTUP,
                                 "/Out", self.root / "again.log")
        self.assertEqual(again.returncode, 1, "an existing base is not overwritten")
        other = self.root / "other"
        added = self.run_program(ONEC, "createinfobase", f'File="{other}";', "/AddToList", "Склад",
                                 *STARTUP, "/Out", self.root / "add.log")
        self.assertEqual(added.returncode, 0)
        listing = (self.root / "home/.1C/1cestart/ibases.v8i").read_bytes()
        self.assertTrue(listing.startswith(BOM))
        self.assertIn(f'[Склад]\r\nConnect=File="{other}";'.encode(), listing)

    def test_dump_load_round_trip_and_incremental_dump(self):
        base = self.create_base()
        first = self.root / "first"
        code, raw = self.designer(base, "/DumpConfigToFiles", first, "-Format", "Hierarchical")
        self.assertEqual(code, 0, raw)
        self.assertIn("Configuration.xml", os.listdir(first))
        self.assertIn("ConfigDumpInfo.xml", os.listdir(first))

        sources = {"Configuration.xml": CONFIGURATION_XML,
                   "CommonModules/Модуль1/Ext/Module.bsl": GOOD_MODULE,
                   "Catalogs/Товары.xml": "<MetaDataObject/>"}
        source_dir = self.root / "sources"
        self.write_sources(source_dir, sources)
        code, raw = self.designer(base, "/LoadConfigFromFiles", source_dir)
        self.assertEqual(code, 0, raw)
        self.assertFalse(self.state(base)["config"]["applied"])

        second = self.root / "second"
        code, raw = self.designer(base, "/DumpConfigToFiles", second)
        self.assertEqual(code, 0, raw)
        for relative, text in sources.items():
            self.assertEqual((second / relative).read_bytes(), text.encode("utf-8"), relative)

        # Incremental: only what changed in the base is written again.
        (second / "Catalogs/Товары.xml").write_text("<edited on disk/>", encoding="utf-8")
        partial = self.root / "partial"
        self.write_sources(partial, {"CommonModules/Модуль1/Ext/Module.bsl": GOOD_MODULE + "// v2\r\n"})
        code, raw = self.designer(base, "/LoadConfigFromFiles", partial,
                                  "-files", "CommonModules/Модуль1/Ext/Module.bsl", "-updateConfigDumpInfo")
        self.assertEqual(code, 0, raw)
        self.assertEqual(len(self.state(base)["config"]["files"]), 3, "a partial load merges")
        code, raw = self.designer(base, "/DumpConfigToFiles", second, "-update")
        self.assertEqual(code, 0, raw)
        module = (second / "CommonModules/Модуль1/Ext/Module.bsl").read_bytes()
        self.assertTrue(module.endswith("// v2\r\n".encode()))
        self.assertEqual((second / "Catalogs/Товары.xml").read_text(encoding="utf-8"), "<edited on disk/>")

        fresh = self.root / "fresh"
        code, raw = self.designer(base, "/DumpConfigToFiles", fresh, "-update")
        self.assertEqual(code, 1, "an incremental dump needs ConfigDumpInfo.xml")
        code, raw = self.designer(base, "/DumpConfigToFiles", fresh, "-update", "-force")
        self.assertEqual(code, 0, raw)
        self.assertEqual(sorted(p.name for p in fresh.rglob("*") if p.is_file()),
                         sorted(["ConfigDumpInfo.xml", "Configuration.xml", "Module.bsl", "Товары.xml"]))

    def test_broken_module_loads_but_fails_the_check(self):
        base = self.create_base()
        source_dir = self.root / "ext"
        self.write_sources(source_dir, {"Configuration.xml": CONFIGURATION_XML,
                                        "CommonModules/Модуль1/Ext/Module.bsl": BROKEN_MODULE})
        code, raw = self.designer(base, "/LoadConfigFromFiles", source_dir, "-Extension", "Расш1")
        self.assertEqual(code, 0, "a load does not compile modules")

        code, raw = self.designer(base, "/CheckModules", "-Extension", "Расш1", "-ThinClient", "-Server")
        self.assertEqual(code, 101)
        lines = self.log_text(raw).splitlines()
        match = DIAGNOSTIC.search(lines[0])
        self.assertIsNotNone(match, lines)
        self.assertEqual(match.groups()[:4], ("Расш1", "ОбщийМодуль.Модуль1.Модуль", "4", "1"))
        self.assertIn("Функция", match.group(5))

        code, raw = self.designer(base, "/CheckModules", "-ThinClient")
        self.assertEqual(code, 0, "the main configuration has no modules")
        self.assertIn("Ошибок не обнаружено", self.log_text(raw))

    def test_bad_xml_fails_the_load_as_a_source_error(self):
        base = self.create_base()
        source_dir = self.root / "bad"
        self.write_sources(source_dir, {"Configuration.xml": CONFIGURATION_XML,
                                        "Catalogs/Х.xml": "<Catalog><Name</Catalog>"})
        code, raw = self.designer(base, "/LoadConfigFromFiles", source_dir)
        self.assertEqual(code, 1)
        self.assertIn("ошибка разбора xml", self.log_text(raw).lower())

    def test_dt_dump_and_restore_carry_the_whole_state(self):
        source = self.create_base("source")
        state = self.state(source)
        state["data"] = {"marker": "перенесено"}
        state["users"] = [{"name": "Админ", "password": "1"}]
        self.write_state(source, state)
        dt = self.root / "backups/copy.dt"
        code, raw = self.designer(source, "/DumpIB", dt, auth=["/NАдмин", "/P1"])
        self.assertEqual(code, 0, raw)
        target = self.create_base("target")
        code, raw = self.designer(target, "/RestoreIB", dt)
        self.assertEqual(code, 0, raw)
        self.assertEqual(self.state(target)["data"], {"marker": "перенесено"})
        (self.root / "garbage.dt").write_text("not a dump")
        code, raw = self.designer(target, "/RestoreIB", self.root / "garbage.dt", auth=["/NАдмин", "/P1"])
        self.assertEqual(code, 1)
        self.assertEqual(self.state(target)["data"], {"marker": "перенесено"}, "a failed restore changes nothing")

    def test_unknown_batch_key_is_rejected(self):
        base = self.create_base()
        code, raw = self.designer(base, "/ExportEverything", self.root / "out")
        self.assertEqual(code, 1)
        self.assertIn("/ExportEverything", self.log_text(raw))


class DesignerAccess(FakeCase):
    def test_authentication_with_users(self):
        base = self.create_base()
        state = self.state(base)
        state["users"] = [{"name": "Администратор", "password": "пароль с пробелом"}]
        self.write_state(base, state)
        cases = [
            (["/NАДМИНИСТРАТОР", "/Pпароль с пробелом"], 0),
            (["/NАдминистратор", "/Pневерный"], 1),
            (["/NАдминистратор"], 1),
            ([], 1),
            (["/NДругой", "/Pпароль с пробелом"], 1),
        ]
        for auth, expected in cases:
            with self.subTest(auth=auth):
                code, raw = self.designer(base, "/CheckConfig", "-ConfigLogIntegrity", auth=auth)
                self.assertEqual(code, expected)
                if expected:
                    self.assertIn("не идентифицирован", self.log_text(raw))

    def test_failure_causes_carry_their_markers(self):
        base = self.create_base()
        markers = {"locked": "монопольн", "no_space": "недостаточно места на диске",
                   "license": "не обнаружена лицензия", "access": "отказано в доступе",
                   "auth": "не идентифицирован", "connection": "не удалось установить соединение",
                   "xml": "ошибка разбора xml"}
        for cause, marker in markers.items():
            with self.subTest(cause=cause):
                (base / "fake-fail").write_text(f"{cause} /LoadConfigFromFiles\n")
                code, raw = self.designer(base, "/LoadConfigFromFiles", self.root)
                self.assertEqual(code, 1)
                self.assertIn(marker, self.log_text(raw).lower())
        code, raw = self.designer(base, "/CheckConfig")
        self.assertEqual(code, 0, "a fault bound to one key leaves other commands alone")

    def test_silent_cp1251_and_missing_bases(self):
        base = self.create_base()
        (base / "fake-silent").write_text("")
        code, raw = self.designer(base, "/CheckConfig")
        self.assertEqual((code, raw), (1, b""))
        (base / "fake-silent").unlink()

        (base / "fake-cp1251").write_text("")
        code, raw = self.designer(base, "/CheckConfig")
        self.assertEqual(code, 0)
        self.assertFalse(raw.startswith(BOM))
        self.assertEqual(raw.decode("cp1251"), "Ошибок не обнаружено\r\n")

        code, raw = self.designer(None, "/CheckConfig", connection=["/S", "nohost:1541/trade"])
        self.assertEqual(code, 1)
        self.assertIn("не удалось установить соединение", self.log_text(raw).lower())
        server_base = self.root / "cluster/srv_1541/trade"
        server_base.mkdir(parents=True)
        (server_base / "1Cv8.1CD").write_text("")
        code, raw = self.designer(None, "/CheckConfig", connection=["/S", "srv:1541/trade"])
        self.assertEqual(code, 0, raw)

        code, raw = self.designer(self.root / "nowhere", "/CheckConfig")
        self.assertEqual(code, 1)

    def test_hang_never_returns(self):
        base = self.create_base()
        (base / "fake-hang").write_text("/DumpIB\n")
        with self.assertRaises(subprocess.TimeoutExpired):
            self.run_program(ONEC, "DESIGNER", "/F", base, *STARTUP, "/DumpIB", self.root / "x.dt",
                             "/Out", self.root / "x.log", timeout=2)


class Enterprise(FakeCase):
    def test_processor_script_writes_its_report_and_exit_code(self):
        base = self.create_base()
        root = self.root / "src/Тест.xml"
        self.write_sources(self.root / "src", {
            "Тест.xml": '<?xml version="1.0"?>\n<MetaDataObject><ExternalDataProcessor/></MetaDataObject>\n',
            "Тест/Ext/ObjectModule.bsl": "Процедура Старт()\n"
                                          f'//fake: report "{self.root}/report dir/out.txt" параметр={{C}}\\nготово\n'
                                          "//fake: log запущено\n//fake: exit 3\n//fake: print never\n"
                                          "КонецПроцедуры\n"})
        epf = self.root / "build/Тест.epf"
        code, raw = self.designer(base, "/LoadExternalDataProcessorOrReportFromFiles", root, epf)
        self.assertEqual(code, 0, raw)
        dumped = self.root / "dumped"
        code, raw = self.designer(base, "/DumpExternalDataProcessorOrReportToFiles", dumped, epf)
        self.assertEqual(code, 0, raw)
        self.assertEqual((dumped / "Тест/Ext/ObjectModule.bsl").read_bytes(),
                         (self.root / "src/Тест/Ext/ObjectModule.bsl").read_bytes())

        log = self.root / "enterprise.log"
        done = self.run_program(ONEC, "ENTERPRISE", "/F", base, *STARTUP, "/Execute", epf, "/CРежим тест",
                                "/Out", log)
        self.assertEqual(done.returncode, 3)
        self.assertEqual(done.stdout, b"")
        report = (self.root / "report dir/out.txt").read_text(encoding="utf-8")
        self.assertEqual(report, "параметр=Режим тест\nготово")
        self.assertEqual(log.read_bytes(), BOM + "запущено\r\n".encode())

        script = self.root / "plain.epf"
        script.write_text("# a plain script\nprint {C}\n")
        done = self.run_program(ONEC, "ENTERPRISE", "/F", base, *STARTUP, "/Execute", script, "/Cэхо")
        self.assertEqual((done.returncode, done.stdout.decode()), (0, "эхо\n"))
        done = self.run_program(ONEC, "ENTERPRISE", "/F", base, *STARTUP, "/Execute", self.root / "missing.epf")
        self.assertEqual(done.returncode, 1)


class Ibcmd(FakeCase):
    def flags(self, database, password="secret", user_flag="--db-user"):
        return ["--dbms=postgresql", "--database-server=pg.local", f"{user_flag}=postgres",
                f"--database-password={password}", f"--database-name={database}", f"--data={self.root / 'data'}"]

    def ibcmd(self, *args):
        log = self.root / "ibcmd.log"
        done = self.run_program(IBCMD, *args, "--out", log)
        return done.returncode, log.read_text(encoding="utf-8") if log.exists() else "", done

    def test_create_dump_restore_and_extensions(self):
        base = self.create_base()
        state = self.state(base)
        state["data"] = {"marker": 7}
        self.write_state(base, state)
        dt = self.root / "from-designer.dt"
        self.assertEqual(self.designer(base, "/DumpIB", dt)[0], 0)

        code, log, done = self.ibcmd("infobase", "create", *self.flags("trade"), "--name=trade",
                                     "--create-database", f"--restore={dt}")
        self.assertEqual(code, 0, log)
        self.assertIn(log.strip(), done.stdout.decode())
        database = json.loads((self.root / "dbms/pg.local/trade.json").read_text(encoding="utf-8"))
        self.assertEqual(database["infobase"]["data"], {"marker": 7})

        copy = self.root / "copy.dt"
        code, log, _ = self.ibcmd("infobase", "dump", *self.flags("trade", user_flag="--database-user"), copy)
        self.assertEqual(code, 0, log)
        code, log, _ = self.ibcmd("infobase", "create", *self.flags("empty"), "--create-database")
        self.assertEqual(code, 0, log)
        code, log, _ = self.ibcmd("infobase", "restore", *self.flags("empty"), "--name=empty", copy)
        self.assertEqual(code, 0, log)
        restored = json.loads((self.root / "dbms/pg.local/empty.json").read_text(encoding="utf-8"))
        self.assertEqual(restored["infobase"]["data"], {"marker": 7})

        code, log, _ = self.ibcmd("infobase", "config", "extension", "create", *self.flags("trade"),
                                  "--name=trade", "--name=Исправления", "--name-prefix=и_", "--purpose", "patch")
        self.assertEqual(code, 0, log)
        cfe = self.root / "ext.cfe"
        cfe.write_text(json.dumps({"format": "fake-1cv8-cf", "kind": "extension", "name": "Исправления",
                                   "files": {"Configuration.xml": "<x/>"}}), encoding="utf-8")
        code, log, _ = self.ibcmd("infobase", "config", "load", *self.flags("trade"), "--extension=Исправления",
                                  cfe)
        self.assertEqual(code, 0, log)
        code, log, _ = self.ibcmd("infobase", "config", "apply", *self.flags("trade"), "--extension=Исправления",
                                  "--force")
        self.assertEqual(code, 0, log)
        database = json.loads((self.root / "dbms/pg.local/trade.json").read_text(encoding="utf-8"))
        extension = database["infobase"]["extensions"]
        self.assertEqual(extension["Исправления"]["files"], {"Configuration.xml": "<x/>"})
        self.assertTrue(extension["Исправления"]["applied"])
        self.assertEqual(extension["Исправления"]["name_prefix"], "и_")

    def test_refusals(self):
        code, log, _ = self.ibcmd("infobase", "create", *self.flags("trade"), "--create-database")
        self.assertEqual(code, 0, log)
        cases = [
            ("wrong password", ["infobase", "dump", *self.flags("trade", password="bad"), self.root / "x.dt"]),
            ("missing database", ["infobase", "dump", *self.flags("nothing"), self.root / "x.dt"]),
            ("unknown dbms", ["infobase", "dump", "--dbms=sqlite", *self.flags("trade")[1:], self.root / "x.dt"]),
            ("existing database", ["infobase", "create", *self.flags("trade"), "--create-database"]),
            ("apply without force", ["infobase", "config", "apply", *self.flags("trade")]),
        ]
        for name, args in cases:
            with self.subTest(name):
                code, log, done = self.ibcmd(*args)
                self.assertEqual(code, 1, log)
                self.assertTrue(log.strip())
                self.assertIn(log.strip().splitlines()[-1], done.stderr.decode())


class Rac(FakeCase):
    def setUp(self):
        super().setUp()
        self.state_file = self.root / "rac.json"
        self.env["FAKE_RAC_STATE"] = str(self.state_file)
        self.write({"clusters": [
            {"cluster": "c1-uuid", "host": "srv1", "port": 1541, "name": "Локальный кластер",
             "infobases": [{"infobase": "ib-1", "name": "trade", "descr": "Торговля и склад"},
                           {"infobase": "ib-2", "name": "hr", "descr": ""}]},
            {"cluster": "c2-uuid", "host": "srv2", "port": 1641, "name": "Второй",
             "admins": [{"name": "admin", "pwd": "x"}],
             "infobases": [{"infobase": "ib-3", "name": "TRADE_TEST", "descr": "", "scheduled_jobs_deny": "off",
                            "users": [{"name": "Админ", "pwd": "1"}]}]},
        ]})

    def write(self, state):
        self.state_file.write_text(json.dumps(state, ensure_ascii=False), encoding="utf-8")

    def rac(self, *args):
        done = self.run_program(RAC, "localhost:1545", *args)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def test_listing_across_clusters(self):
        code, out, _ = self.rac("cluster", "list")
        self.assertEqual(code, 0)
        clusters = parse_records(out)
        self.assertEqual([(c["cluster"], c["host"], c["port"]) for c in clusters],
                         [("c1-uuid", "srv1", "1541"), ("c2-uuid", "srv2", "1641")])
        first_line = out.splitlines()[0]
        self.assertRegex(first_line, r"^cluster +: c1-uuid$")

        code, out, _ = self.rac("infobase", "summary", "list", "--cluster=c1-uuid")
        self.assertEqual(code, 0)
        self.assertEqual([(r["infobase"], r["name"]) for r in parse_records(out)],
                         [("ib-1", "trade"), ("ib-2", "hr")])
        self.assertRegex(out, r'(?m)^descr +: "Торговля и склад"$')
        self.assertEqual(parse_records(out)[0]["descr"], "Торговля и склад")

        code, _, err = self.rac("infobase", "summary", "list", "--cluster=c2-uuid")
        self.assertEqual(code, 1)
        self.assertIn("не аутентифицирован", err)
        code, out, _ = self.rac("infobase", "summary", "list", "--cluster=c2-uuid",
                                "--cluster-user=ADMIN", "--cluster-pwd=x")
        self.assertEqual(code, 0)
        self.assertEqual(parse_records(out), [{"infobase": "ib-3", "name": "TRADE_TEST", "descr": ""}])

    def test_update_persists_the_denial(self):
        update = ["infobase", "update", "--cluster=c2-uuid", "--infobase=ib-3", "--scheduled-jobs-deny=on",
                  "--cluster-user=admin", "--cluster-pwd=x"]
        code, _, err = self.rac(*update)
        self.assertEqual(code, 1, "the infobase has users: its credentials are needed")
        code, out, err = self.rac(*update, "--infobase-user=Админ", "--infobase-pwd=1")
        self.assertEqual((code, out), (0, ""), err)
        saved = json.loads(self.state_file.read_text(encoding="utf-8"))
        self.assertEqual(saved["clusters"][1]["infobases"][0]["scheduled_jobs_deny"], "on")
        self.assertEqual([p.name for p in self.root.iterdir() if p.name.startswith("rac.json")], ["rac.json"])

        code, _, _ = self.rac("infobase", "update", "--cluster=c1-uuid", "--infobase=nope",
                              "--scheduled-jobs-deny=on")
        self.assertEqual(code, 1)

    def test_unreachable_server(self):
        self.write({"down": True, "clusters": []})
        code, _, err = self.rac("cluster", "list")
        self.assertEqual(code, 1)
        self.assertIn("Ошибка соединения", err)
        self.state_file.unlink()
        self.assertEqual(self.rac("cluster", "list")[0], 1)


if __name__ == "__main__":
    unittest.main()
