"""`start` as an operator's script meets it: an update that was killed half
way is dealt with before anything starts, and a step that failed makes the
exit code 1."""

import json
import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import yaml

BIN = os.environ["TAVRIN_BIN"]


def run_start(root):
    return subprocess.run([BIN, "start", "--stack-root", str(root)], capture_output=True, text=True, timeout=60)


def yaml_part(text):
    cut = text.find("Доступ к серверам MCP")
    return yaml.safe_load(text if cut < 0 else text[:cut])


class StartAfterAnInterruptedUpdate(unittest.TestCase):
    def kill_after_set_aside(self, root, phase, with_tree):
        previous = root / "previous" / "onec"
        if with_tree:
            previous.mkdir(parents=True)
            (previous / "server.py").write_text("old code", encoding="utf-8")
        else:
            (root / "servers" / "onec").mkdir(parents=True)
            (root / "servers" / "onec" / "server.py").write_text("the only tree", encoding="utf-8")
            previous.parent.mkdir(parents=True)
        journal = {"server_dir": str(root / "servers" / "onec"), "previous": str(previous),
                   "was_running": False, "moving": [], "phase": phase}
        (root / "previous" / "onec.update.json").write_text(json.dumps(journal), encoding="utf-8")

    def test_the_set_aside_tree_comes_back_first(self):
        with tempfile.TemporaryDirectory() as top:
            root = Path(top)
            self.kill_after_set_aside(root, "set-aside", with_tree=True)
            done = run_start(root)
            result = yaml_part(done.stdout)
            recover = [step for step in result["steps"] if step.get("action") == "recover"]
            self.assertEqual(len(recover), 1, done.stdout)
            self.assertEqual(recover[0]["component"], "onec")
            self.assertEqual(recover[0]["status"], "ok", done.stdout)
            self.assertEqual((root / "servers" / "onec" / "server.py").read_text(encoding="utf-8"), "old code")
            self.assertFalse((root / "previous" / "onec.update.json").exists())

    def test_a_journal_without_its_tree_fails_the_start_and_names_the_journal(self):
        with tempfile.TemporaryDirectory() as top:
            root = Path(top)
            self.kill_after_set_aside(root, "building", with_tree=False)
            done = run_start(root)
            self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
            result = yaml_part(done.stdout)
            recover = [step for step in result["steps"] if step.get("action") == "recover"]
            self.assertEqual(recover[0]["status"], "error", done.stdout)
            self.assertIn(str(root / "previous" / "onec.update.json"), recover[0]["detail"])
            self.assertEqual((root / "servers" / "onec" / "server.py").read_text(encoding="utf-8"), "the only tree")


if __name__ == "__main__":
    unittest.main()
