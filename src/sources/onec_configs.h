// The configuration list of the `onec` metadata server, etc/onec.configs.yaml:
// which configuration dumps it serves (`configs`, name and path of each),
// next to keys other writers own (transport, host, port, rag). This unit
// reads all three forms `configs` may take and writes the list form back,
// keeping every other key and every other field of an entry as it was.
// Comments of a hand-written file do not survive a rewrite; its data does.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.h"

namespace tavrin::sources {

// A file that is not valid YAML (or not UTF-8), or whose top level is not a
// mapping: every operation on it fails with this, naming the file.
TAVRIN_ERROR_KIND(OnecConfigsError);

using Document = nlohmann::ordered_json;

// The whole document, keys in file order; an empty mapping when the file is
// missing or holds no document. Plain scalars are typed as a YAML 1.1 reader
// types them (yes and on are true, 8766 is a number), so a rewrite writes
// back what the server reads.
Document load_onec_configs(const std::filesystem::path& file);

// The entries of `configs` in list form: the mappings of a list as they are,
// a text item of a list as an entry with only `path`, a mapping from name to
// path as entries with `name` and `path` in key order. Items of other kinds
// are left out.
Document list_onec_configs(const std::filesystem::path& file);
Document entries_of(const Document& document);

struct Registration {
  std::string action;  // "added" or "updated"
  std::string slug;
  std::string path;
  Document configs;  // the list as written
};

// Points the first entry named `slug` at `path` (only its `path` changes) or
// appends an entry with `name` and `path`; stores `configs` in list form (as
// the last key when the document had none), creates the directory and
// replaces the file atomically. Writers of one file take turns, so two
// registrations at the same moment both land. A slug or path that is not
// UTF-8 is refused (OnecConfigsError) before anything is written.
Registration upsert_onec_config(const std::filesystem::path& file, const std::string& slug, const std::string& path);

// Loads the document, lets `change` edit it and writes the result back
// (creating the directory, replacing the file atomically) under the same turn
// as registrations, so neither loses the other's edit. Gives the document as
// written.
Document update_onec_configs(const std::filesystem::path& file, const std::function<void(Document&)>& change);

// The path of the first entry named `slug` whose path is a non-empty text.
std::optional<std::string> registered_path(const std::filesystem::path& file, const std::string& slug);

}  // namespace tavrin::sources
