"""Reads the block-style YAML the program writes to etc/onec.configs.yaml:
top-level `key: value` lines and `configs` as a list of mappings, a list of
paths, or a mapping from name to path. Not a YAML parser: a stand-in reads
what its counterpart writes, and fails loudly on anything else."""

import json


def scalar(text):
    text = text.strip()
    if text.startswith('"'):
        return json.loads(text)
    if text.startswith("'"):
        return text[1:-1].replace("''", "'")
    if text in ("[]", "{}"):
        return [] if text == "[]" else {}
    lowered = text.lower()
    if lowered in ("true", "yes", "on"):
        return True
    if lowered in ("false", "no", "off"):
        return False
    if lowered in ("null", "~", ""):
        return None
    try:
        return int(text)
    except ValueError:
        return text


def split_pair(text):
    """`key: value` (the key may be quoted) into the key and the rest."""
    if text[:1] in "\"'":
        quote = text[0]
        end = text.index(quote, 1)
        while quote == "'" and text[end + 1:end + 2] == "'":
            end = text.index(quote, end + 2)
        return scalar(text[: end + 1]), text[end + 1:].lstrip()[1:]
    key, _, rest = text.partition(":")
    return key.strip(), rest


def load(text):
    document = {}
    key = None
    item = None
    for raw in text.lstrip("\ufeff").splitlines():
        line = raw.rstrip()
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if not line[0].isspace() and not line.startswith("- "):
            key, rest = split_pair(line)
            document[key] = scalar(rest) if rest.strip() else None
            item = None
            continue
        body = line.strip()
        if body.startswith("- ") or body == "-":
            body = body[1:].strip()
            if not isinstance(document.get(key), list):
                document[key] = []
            if (": " in body or body.endswith(":")) and body[:1] not in "\"'":
                name, rest = split_pair(body)
                item = {name: scalar(rest)}
                document[key].append(item)
            else:
                item = None
                document[key].append(scalar(body))
        elif item is not None:
            name, rest = split_pair(body)
            item[name] = scalar(rest)
        else:
            if not isinstance(document.get(key), dict):
                document[key] = {}
            name, rest = split_pair(body)
            document[key][name] = scalar(rest)
    return document


def configuration_names(document):
    """The names of the configurations, in file order."""
    configs = document.get("configs") or []
    if isinstance(configs, dict):
        return [str(name) for name in configs]
    names = []
    for entry in configs:
        if isinstance(entry, dict) and entry.get("name"):
            names.append(str(entry["name"]))
        elif isinstance(entry, dict) and entry.get("path"):
            names.append(_stem(str(entry["path"])))
        elif isinstance(entry, str):
            names.append(_stem(entry))
    return names


def _stem(path):
    return path.replace("\\", "/").rstrip("/").rsplit("/", 1)[-1]
