"""YAML results read back unchanged by PyYAML (a YAML 1.1 reader).

Documents go to the writer through tests/yaml_emit as JSON and come back as
YAML; yaml.safe_load (and libyaml's loader where present) must give back
exactly the same data, types and key order included. A text a reader resolves
to something else (a boolean, a number, a date, null) or cuts short shows up as
a mismatch.
"""

import json
import math
import os
import random
import subprocess
import unittest

import yaml

EMIT = os.path.join(os.environ.get("TAVRIN_BUILD_DIR", "build"), "tests", "yaml_emit")

LOADERS = [yaml.SafeLoader] + ([yaml.CSafeLoader] if hasattr(yaml, "CSafeLoader") else [])

TRICKY_TEXTS = [
    "", " ", "  ", " lead", "trail ", "yes", "No", "ON", "off", "y", "N", "True", "FALSE",
    "null", "Null", "NULL", "~", "0", "-1", "+1", "007", "08", "0o17", "0x1F", "0b101",
    "1_000", "1:20", "-1:20", "190:20:30.15", ".5", "1.", "1e3", "1.5E-3", "1.0e+3", "._",
    ".inf", "-.Inf", "+.INF", ".NaN", "8.3.25.1257", "2026-01-31", "2026-1-31",
    "2026-01-31T09:15:02Z", "2026-01-31 09:15:02.5 +3", "2026-01-31t09:15:02-05:00",
    "<<", "=", "- item", "-", "--", "---", "--- x", "...", "... x", "?", "? x", ":", ": x",
    "::", ",a", "[a]", "{a}", "]", "}", "#c", "&a", "*a", "!tag", "!!str", "|", "|-", ">",
    "> x", "'q'", "'", '"q"', '"', "%YAML 1.2", "@x", "`x", "a: b", "a:", "a #b", "a#b",
    "a :b", "key::", "C:\\1C\\base", "a\\b", "http://host:8080/mcp", "tab\there", "\ttab",
    "trail\t", "a\rb", "\r", "nul\0byte", "\0", "bell\x07", "esc\x1b", "del\x7f",
    "c1 \x80 \x9f", "nel\x85x", "ls\u2028x", "ps\u2029x", "\ufeffbom", "mid\ufeff",
    "nbsp\xa0", "\xa0", "\ufffe\uffff", "Ошибка: нет файла", "Привет, мир", "😀 emoji",
    "/P***", "1C:Предприятие", "0.5GB", 'quote"inside', "multi\nline", "\n", "\n\n",
    "ends\n", "ends\n\n\n", " lead\nline", "x\n lead", "\ttab\nline", "a\tb\nc",
    "\nleading", "a\n\nb", "a\r\nb", "\u2028\n", "a\n \n b", "a\n  \n",
    "x\n...\n---\n- y\n# z", '"\\\n\\"', "😀\n\xa0", "key: |\n  x",
    "x" * 5000, "ключ " * 250, "k" * 1100,
]

# Pieces random texts are made of: everything the quoting rules single out.
NASTY = [
    '"', "'", ":", ": ", "#", " #", "-", "- ", "? ", " ", "  ", "\t", "\n", "\n", "\r",
    "\r\n", "\0", "\x01", "\x1b", "\x1f", "\x7f", "\x80", "\x85", "\x9f", "\xa0", "я", "Ё",
    "😀", "𝄞", "\u2028", "\u2029", "\ufeff", "\ufffe", "0", "1", "9", ".", "e", "E+", "x",
    "0x", "0o", "0b", "_", "1:2", "T", "Z", "[", "]", "{", "}", ",", "|", ">", "!", "&",
    "*", "%", "@", "`", "\\", "~", "yes", "No", "null", "...", "---", "<<", "=", "a",
    "2026-01-31", ".inf", ".NaN",
]

# Pieces of readable multi-line text, so literal blocks get exercised often.
PRINTABLE = ["\n", "\n", " ", "  ", "\t", "a", "Ж", ":", ": ", "#", " #", "-", "- ", "x y", "1"]

SPECIAL_FLOATS = [0.0, -0.0, 1.0, 0.1, 1e16, 1.5e-7, 5e-324, 1.7976931348623157e308, -2.5]


def run_emit(documents, mode="result"):
    """The YAML texts the writer gives for the documents, in order."""
    completed = subprocess.run(
        [EMIT, mode], input=json.dumps(documents, ensure_ascii=False).encode("utf-8"),
        capture_output=True, check=True)
    data, texts, pos = completed.stdout, [], 0
    while pos < len(data):
        end = data.index(b"\n", pos)
        start = end + 1
        size = int(data[pos:end])
        texts.append(data[start:start + size].decode("utf-8"))
        pos = start + size
    if len(texts) != len(documents):
        raise AssertionError(f"{len(documents)} documents in, {len(texts)} out")
    return texts


def same(a, b):
    """Equal data of equal types: True is not 1, 1 is not 1.0, keys in order."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float):
        if math.isnan(a):
            return math.isnan(b)
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    return a == b


class RandomDocuments:
    def __init__(self, seed):
        self.rng = random.Random(seed)

    def text(self):
        pieces = self.rng.choice([NASTY, PRINTABLE])
        return "".join(self.rng.choice(pieces) for _ in range(self.rng.randrange(10)))

    def number(self):
        kind = self.rng.randrange(4)
        if kind == 0:
            return self.rng.randint(-2**63, 2**63 - 1)
        if kind == 1:
            return self.rng.randint(-1000, 1000)
        if kind == 2:
            return self.rng.choice(SPECIAL_FLOATS)
        return self.rng.uniform(-1, 1) * 10 ** self.rng.randint(-30, 30)

    def tree(self, depth=0):
        kind = self.rng.randrange(5 if depth > 2 else 7)
        if kind == 0:
            return None
        if kind == 1:
            return self.rng.choice([True, False])
        if kind == 2:
            return self.number()
        if kind <= 4:
            return self.text()
        if kind == 5:
            return [self.tree(depth + 1) for _ in range(self.rng.randrange(4))]
        return {self.text(): self.tree(depth + 1) for _ in range(self.rng.randrange(4))}

    def mapping(self):
        return {self.text(): self.tree() for _ in range(1 + self.rng.randrange(4))}


class YamlRoundTrip(unittest.TestCase):
    def assert_reads_back(self, yaml_text, expected):
        self.assertTrue(yaml_text.endswith("\n") and not yaml_text.endswith("\n\n"),
                        f"not ending in one line break:\n{yaml_text!r}")
        for loader in LOADERS:
            try:
                got = yaml.load(yaml_text, Loader=loader)
            except yaml.YAMLError as exc:
                self.fail(f"{loader.__name__} cannot read:\n{yaml_text}\n{exc}")
            if not same(got, expected):
                self.fail(f"{loader.__name__} read back\n{got!r}\nexpected\n{expected!r}\n"
                          f"from YAML:\n{yaml_text}")

    def test_tricky_texts_read_back_as_values_keys_and_documents(self):
        documents = []
        for text in TRICKY_TEXTS:
            documents.append({"value": text, text: "key", "list": [text, {text: [text]}]})
            documents.append(text)
        for document, yaml_text in zip(documents, run_emit(documents)):
            with self.subTest(document=repr(document)[:80]):
                self.assert_reads_back(yaml_text, document)

    def test_random_documents_read_back_unchanged(self):
        random_documents = RandomDocuments(20260131)
        documents = [random_documents.mapping() for _ in range(600)]
        for document, yaml_text in zip(documents, run_emit(documents)):
            self.assert_reads_back(yaml_text, document)

    def test_ok_and_error_results_begin_with_status(self):
        random_documents = RandomDocuments(7)
        fields = [random_documents.mapping() for _ in range(100)]
        fields = [{k: v for k, v in f.items() if k not in ("status", "error")} for f in fields]
        messages = [random_documents.text() for _ in fields]

        for f, yaml_text in zip(fields, run_emit(fields, "ok")):
            self.assertTrue(yaml_text.startswith("status: ok\n"), yaml_text)
            self.assert_reads_back(yaml_text, {"status": "ok", **f})

        pairs = [[m, f] for m, f in zip(messages, fields)]
        for (message, f), yaml_text in zip(pairs, run_emit(pairs, "error")):
            self.assertTrue(yaml_text.startswith("status: error\nerror: "), yaml_text)
            self.assert_reads_back(yaml_text, {"status": "error", "error": message, **f})


if __name__ == "__main__":
    unittest.main()
