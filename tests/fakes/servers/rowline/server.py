"""Stand-in of the rowline live-database server: reads etc/rowline.config.json
at start and on its reload_config tool, expanding ${NAME} placeholders from
its environment. Started with --secrets-command= (and --secrets-command-arg=
for each further argument), reload_config first runs that command without a
shell, writes the start token TV_SECRETS_TOKEN of its environment and a line
feed to its standard input, and reads NAME=value lines back; those values
then win over the environment. It never shows a value: `list_databases`
tells only whether each database has a non-empty user and password."""

import argparse
import json
import os
import re
import subprocess
import sys

from standin_kit import Tool, add_listen_options, apply_start_switches, serve

PLACEHOLDER = re.compile(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}")


def pyproject_version(path="pyproject.toml"):
    try:
        with open(path, encoding="utf-8-sig") as handle:
            match = re.search(r'^version\s*=\s*"([^"]*)"', handle.read(), re.MULTILINE)
    except OSError:
        return "0"
    return match.group(1) if match else "0"


def expand(value, variables):
    if isinstance(value, str):
        return PLACEHOLDER.sub(lambda match: variables.get(match.group(1), ""), value)
    if isinstance(value, dict):
        return {key: expand(item, variables) for key, item in value.items()}
    if isinstance(value, list):
        return [expand(item, variables) for item in value]
    return value


class Rowline:
    def __init__(self, config_path, secrets_command):
        self.config_path = config_path
        self.secrets_command = secrets_command
        self.start_token = os.environ.get("TV_SECRETS_TOKEN", "")
        self.handed_over = {}
        self.config = {}
        self.reloads = 0

    def load(self, variables):
        with open(self.config_path, encoding="utf-8-sig") as handle:
            self.config = expand(json.load(handle), variables)

    def fetch_secrets(self):
        """NAME=value lines from the credential command, or a failure naming
        its exit code and its one reason line (never a value)."""
        done = subprocess.run(self.secrets_command, input=(self.start_token + "\n").encode("utf-8"),
                              capture_output=True, timeout=60)
        if done.returncode != 0:
            reason = done.stderr.decode("utf-8", "replace").strip()
            raise RuntimeError(f"secrets command exited with {done.returncode}: {reason}")
        values = {}
        for line in done.stdout.decode("utf-8").splitlines():
            name, equals, value = line.partition("=")
            if equals:
                values[name] = value
        return values

    def reload_config(self, _arguments):
        variables = dict(os.environ)
        if self.secrets_command:
            self.handed_over = self.fetch_secrets()
            variables.update(self.handed_over)
        self.load(variables)
        self.reloads += 1
        print(f"rowline: reloaded {len(self.config.get('databases') or {})} database(s), "
              f"{len(self.handed_over)} value(s) handed over", flush=True)
        return {"reloaded": True, "databases": self.databases(), "handed_over": sorted(self.handed_over)}

    def databases(self):
        return [{"alias": alias, "type": entry.get("type"),
                 "has_user": bool(entry.get("user")), "has_password": bool(entry.get("password"))}
                for alias, entry in (self.config.get("databases") or {}).items()]

    def list_databases(self, _arguments):
        return {"version": pyproject_version(), "default": self.config.get("default"),
                "databases": self.databases(), "secrets_command": bool(self.secrets_command),
                "reloads": self.reloads}


def main():
    parser = argparse.ArgumentParser(prog="rowline")
    parser.add_argument("--config", required=True)
    parser.add_argument("--secrets-command", default="")
    parser.add_argument("--secrets-command-arg", action="append", default=[])
    add_listen_options(parser)
    args = parser.parse_args()

    host = apply_start_switches("rowline", args.host)
    command = [args.secrets_command, *args.secrets_command_arg] if args.secrets_command else []
    rowline = Rowline(args.config, command)
    try:
        rowline.load(dict(os.environ))
    except (OSError, ValueError) as error:
        print(f"rowline: cannot read {args.config}: {error}", file=sys.stderr, flush=True)
        sys.exit(2)
    version = pyproject_version()
    print(f"rowline {version}: {len(rowline.databases())} database(s)"
          f"{', credentials through ' + command[0] if command else ''}", flush=True)
    tools = [
        Tool("reload_config", "Re-read rowline.config.json (and the handed-over credentials)",
             rowline.reload_config),
        Tool("list_databases", "The databases and whether each has a user and a password",
             rowline.list_databases),
    ]
    serve("rowline", version, host, args.port, args.transport, {"": tools})


if __name__ == "__main__":
    main()
