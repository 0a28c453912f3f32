"""Stand-in of the syntax help server. `build --hbk <file>` unpacks a help
file with the 7-Zip found on PATH and writes data/index.db (its `meta`
table holds the parser_version of src/index/schema.py); `embed --model <dir>`
records the model in the index; `serve` refuses to start without the index."""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
from pathlib import Path

from src.index.schema import PARSER_VERSION, TABLES
from standin_kit import Tool, add_listen_options, apply_start_switches, serve

TREE = Path(__file__).resolve().parents[1]
INDEX = TREE / "data" / "index.db"
VERSION = "0.2.0"


def fail(code, message):
    print(f"syntax: {message}", file=sys.stderr, flush=True)
    sys.exit(code)


def build(hbk):
    if not Path(hbk).is_file():
        fail(3, f"help file not found: {hbk}")
    seven_zip = shutil.which("7z") or shutil.which("7za")
    if not seven_zip:
        fail(4, "7-Zip (7z) not found on PATH: it unpacks the help file")
    with tempfile.TemporaryDirectory() as unpacked:
        done = subprocess.run([seven_zip, "x", "-y", f"-o{unpacked}", hbk], capture_output=True)
        if done.returncode != 0:
            output = (done.stdout + done.stderr).decode("utf-8", "replace").strip()
            fail(5, f"7-Zip could not unpack {hbk} (exit {done.returncode}): {output[-500:]}")
        pages = sorted((path.relative_to(unpacked).as_posix(), path.stat().st_size)
                       for path in Path(unpacked).rglob("*") if path.is_file())
    INDEX.parent.mkdir(parents=True, exist_ok=True)
    fresh = INDEX.with_name("index.db.new")
    fresh.unlink(missing_ok=True)
    with sqlite3.connect(fresh) as db:
        for table in TABLES:
            db.execute(table)
        db.executemany("INSERT INTO meta VALUES (?, ?)",
                       [("parser_version", PARSER_VERSION), ("hbk", Path(hbk).name)])
        db.executemany("INSERT INTO pages VALUES (?, ?)", pages)
    db.close()
    os.replace(fresh, INDEX)
    print(f"syntax: indexed {len(pages)} page(s) of {hbk} into {INDEX}", flush=True)


def embed(model):
    if not INDEX.is_file():
        fail(2, f"{INDEX} not found: build the index first")
    if not Path(model).is_dir():
        fail(3, f"model directory not found: {model}")
    with sqlite3.connect(INDEX) as db:
        db.execute("INSERT OR REPLACE INTO meta VALUES ('embedding_model', ?)", (str(model),))
    db.close()
    print(f"syntax: embedded with {model}", flush=True)


def run_server(args):
    host = apply_start_switches("syntax", args.host)
    if not INDEX.is_file():
        fail(2, f"{INDEX} not found: build the index first (python -m src.cli build --hbk <file>)")
    with sqlite3.connect(INDEX) as db:
        meta = dict(db.execute("SELECT key, value FROM meta"))
        pages = [row[0] for row in db.execute("SELECT path FROM pages ORDER BY path")]
    db.close()

    def search(arguments):
        query = str(arguments.get("query", "")).lower()
        return {"pages": [page for page in pages if query in page.lower()]}

    tools = [
        Tool("search", "Help pages whose path holds the query", search, {"query": {"type": "string"}}, ["query"]),
        Tool("index_info", "The index's meta table", lambda arguments: meta),
    ]
    serve("syntax", VERSION, host, args.port, args.transport, {"": tools})


def main():
    parser = argparse.ArgumentParser(prog="syntax")
    commands = parser.add_subparsers(dest="command", required=True)
    build_parser = commands.add_parser("build")
    build_parser.add_argument("--hbk", required=True)
    embed_parser = commands.add_parser("embed")
    embed_parser.add_argument("--model", required=True)
    add_listen_options(commands.add_parser("serve"))
    args = parser.parse_args()
    if args.command == "build":
        build(args.hbk)
    elif args.command == "embed":
        embed(args.model)
    else:
        run_server(args)


if __name__ == "__main__":
    main()
