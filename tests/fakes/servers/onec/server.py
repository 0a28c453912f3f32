"""Stand-in of the onec metadata server: reads etc/onec.configs.yaml once at
start, serves one MCP endpoint per configuration at /configs/<name><path of
the transport> and the configuration index at "/", and takes the embedding
model from MCP_EMBEDDING_MODEL in the .env of its working directory."""

import argparse
import sys

import configs_yaml
from standin_kit import Tool, add_listen_options, apply_start_switches, serve

VERSION = "0.3.0"


def read_env_file(path=".env"):
    values = {}
    try:
        with open(path, encoding="utf-8-sig") as handle:
            for line in handle:
                name, equals, value = line.strip().partition("=")
                if equals and not name.startswith("#"):
                    value = value.strip()
                    if len(value) >= 2 and value[0] == value[-1] and value[0] in "'\"":
                        value = value[1:-1]
                    values[name.strip()] = value
    except OSError:
        pass
    return values


def main():
    parser = argparse.ArgumentParser(prog="onec")
    parser.add_argument("--config-file", required=True)
    parser.add_argument("--allowed-host", action="append", default=[])
    add_listen_options(parser)
    args = parser.parse_args()

    host = apply_start_switches("onec", args.host)
    try:
        with open(args.config_file, encoding="utf-8-sig") as handle:
            document = configs_yaml.load(handle.read())
    except (OSError, ValueError) as error:
        print(f"onec: cannot read {args.config_file}: {error}", file=sys.stderr, flush=True)
        sys.exit(2)
    names = configs_yaml.configuration_names(document)
    model = read_env_file().get("MCP_EMBEDDING_MODEL", "")
    print(f"onec: {len(names)} configuration(s): {', '.join(names)}; embedding model {model or '(none)'}",
          flush=True)

    def index():
        return {"configurations": [{"name": name} for name in names], "embedding_model": model,
                "allowed_hosts": args.allowed_host}

    def endpoint_tools(name):
        return [Tool("configuration_info", "Name of the configuration this endpoint serves",
                     lambda arguments: {"name": name})]

    endpoints = {f"/configs/{name}": endpoint_tools(name) for name in names}
    serve("onec", VERSION, host, args.port, args.transport, endpoints, pages={"/": index})


if __name__ == "__main__":
    main()
