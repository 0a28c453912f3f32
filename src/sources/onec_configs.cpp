/*
 * Keeps a YAML list of named configuration paths, read into a JSON-like Document and written back
 * whole. Loading checks the bytes, counts the YAML documents, parses, and then converts node by
 * node, typing plain scalars on the way. entries_of() brings the accepted shapes of `configs` into
 * one list of mappings, on which lookup and registration work. Both changing functions hold a lock
 * file from their read to their atomic write, while readers take no lock. Only what Document can
 * hold survives a rewrite, so YAML comments do not.
 */
#include "sources/onec_configs.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/file_lock.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/yaml_documents.h"
#include "core/yaml_result.h"

namespace tavrin::sources {

namespace fs = std::filesystem;

namespace {

// ---- scalars as a YAML 1.1 reader types them ------------------------------
// The server reads this file with a YAML 1.1 reader. A plain `rag: off` is
// false to it and `port: 8766` a number; read here as text, they would be
// written back quoted and turn into texts for the server.

constexpr std::array<std::string_view, 5> kNullWords = {"", "~", "null", "Null", "NULL"};
// Only these spellings count, as in YAML 1.1 readers: `tRUE` remains text.
constexpr std::array<std::string_view, 9> kTrueWords = {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"};
constexpr std::array<std::string_view, 9> kFalseWords = {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"};

bool one_of(std::string_view text, const auto& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// YAML 1.1 allows underscores between digits (`1_000`), but strtoll and strtod would stop at the
// first one.
std::string without_underscores(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != '_') out.push_back(c);
  return out;
}

// An integer in one of the notations of YAML 1.1 (sexagesimal aside), or nothing.
std::optional<long long> integer_of(const std::string& text) {
  // A leading zero means octal, so `010` is 8, while `08` matches no alternative and ends up as
  // text.
  static const std::regex kInteger(R"(^[-+]?(0b[01_]+|0x[0-9a-fA-F_]+|0[0-7_]+|0|[1-9][0-9_]*)$)");
  if (!std::regex_match(text, kInteger)) return std::nullopt;
  std::string digits = without_underscores(text);
  bool negative = false;
  // The sign goes first so that the base prefix is at the front: `-0x1F` becomes `0x1F`, then 31,
  // and is negated at the end.
  if (digits.front() == '-' || digits.front() == '+') {
    negative = digits.front() == '-';
    digits.erase(0, 1);
  }
  int base = 10;
  if (digits.starts_with("0b")) {
    base = 2;
    digits.erase(0, 2);
  } else if (digits.starts_with("0x")) {
    base = 16;
    digits.erase(0, 2);
  } else if (digits.size() > 1 && digits.front() == '0') {
    base = 8;
  }
  // The pattern accepts `0x_`, which has no digits left once underscore and prefix are gone.
  if (digits.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(digits.c_str(), &end, base);
  // A number beyond the range of long long is not cut down to fit; it stays text. As only the
  // magnitude is parsed, negating the result cannot overflow.
  if (errno == ERANGE || *end != '\0') return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> float_of(const std::string& text) {
  // The dot is required, and an exponent needs its sign: `1.5e+3` is 1500, but `1e5` and `1.5e3`
  // stay text.
  static const std::regex kFloat(R"(^([-+]?[0-9][0-9_]*\.[0-9_]*([eE][-+][0-9]+)?|\.[0-9_]+([eE][-+][0-9]+)?)$)");
  if (!std::regex_match(text, kFloat)) return std::nullopt;
  return std::strtod(without_underscores(text).c_str(), nullptr);
}

// The first reading that fits wins, and text is what remains. An empty plain value is therefore
// null, and `8766` is an integer rather than a float.
Document plain_scalar(const std::string& text) {
  if (one_of(text, kNullWords)) return nullptr;
  if (one_of(text, kTrueWords)) return true;
  if (one_of(text, kFalseWords)) return false;
  if (const auto number = integer_of(text)) return *number;
  if (const auto number = float_of(text)) return *number;
  return text;
}

Document scalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  // yaml-cpp tags a plain scalar "?" and a quoted one "!". So 8766 becomes a number when plain but
  // stays text when quoted or tagged `!!str`; an explicit tag such as `!!int` is resolved like a
  // plain value.
  const bool resolved = tag == "?" || tag.ends_with(":null") || tag.ends_with(":bool") || tag.ends_with(":int") ||
                        tag.ends_with(":float");
  return resolved ? plain_scalar(node.Scalar()) : Document(node.Scalar());
}

// Recurses through mappings and lists. An alias comes out as a copy of the node it refers to,
// since Document has no references.
Document to_document(const YAML::Node& node, const std::string& file_text) {
  if (node.IsMap()) {
    Document out = Document::object();
    for (const auto& pair : node) {
      // Document keys are strings, so a list or mapping used as a key cannot be represented. The
      // parser counts lines from 0, hence the 1 added in the message.
      if (!pair.first.IsScalar()) {
        throw OnecConfigsError(fmt::format("{}: a key at line {} is not a plain value", file_text,
                                           pair.first.Mark().line + 1));
      }
      // Keys are taken as text without typing: `8766: x` gets the key "8766".
      out[pair.first.Scalar()] = to_document(pair.second, file_text);
    }
    return out;
  }
  if (node.IsSequence()) {
    Document out = Document::array();
    for (const auto& item : node) out.push_back(to_document(item, file_text));
    return out;
  }
  if (node.IsScalar()) return scalar(node);
  return nullptr;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // An unopened stream also yields no bytes, so without the is_open test a failed open would look
  // like an empty file.
  if (in.bad() || !in.is_open()) {
    throw fs::filesystem_error("cannot read the onec configuration list", file,
                               std::make_error_code(std::errc::io_error));
  }
  return bytes;
}

// A name that was typed as a number, boolean or null does not match: `name: 8766` is not the slug
// "8766", but `name: "8766"` is.
bool named(const Document& entry, const std::string& slug) {
  const auto name = entry.find("name");
  return name != entry.end() && name->is_string() && name->get_ref<const std::string&>() == slug;
}

// The lock sits on a separate file, with ".lock" added to the full name, because the list itself
// is replaced on every write.
FileLock lock_for_writing(const fs::path& file) {
  fs::path lock_file = file;
  lock_file += ".lock";
  return FileLock(lock_file);
}

}  // namespace

Document load_onec_configs(const fs::path& file) {
  std::error_code ignored;
  // A missing file is an empty registry, which lets the first registration start from nothing.
  if (!fs::exists(file, ignored)) return Document::object();
  const std::string file_text = path_to_utf8(file);
  const std::string bytes = read_text(file);
  // YAML is Unicode text: a byte that is not UTF-8 would come back from a
  // rewrite as something else, and the metadata server refuses such a file.
  if (const auto offset = utf8::first_invalid(bytes))
    throw OnecConfigsError(fmt::format("{}: not valid UTF-8 (byte 0x{:02X} at offset {})", file_text,
                                       static_cast<unsigned char>(bytes[*offset]), *offset));

  // The documents are counted before the one is loaded: loading them all
  // never ends for some malformed texts (yaml_documents.h).
  const std::string text(without_bom(bytes));
  // The offset found is within the text after the byte order mark, so the message adds the mark's
  // length: position 10 behind a three-byte mark is reported as 13.
  if (const auto offset = yaml_forbidden_control(text))
    throw OnecConfigsError(fmt::format("{}: not a text file (control byte 0x{:02X} at offset {})", file_text,
                                       static_cast<unsigned char>(text[*offset]), *offset + (bytes.size() - text.size())));
  std::size_t documents = 0;
  YAML::Node document;
  try {
    // Counting up to 2 is enough to tell none, one and several apart.
    documents = yaml_documents_up_to(text, 2);
    if (documents == 1) document = YAML::Load(text);
  } catch (const YAML::Exception& failure) {
    throw OnecConfigsError(fmt::format("{}: not valid YAML (line {}, column {}: {})", file_text,
                                       failure.mark.line + 1, failure.mark.column + 1, failure.msg));
  }
  if (documents > 1)
    throw OnecConfigsError(fmt::format("{}: not valid YAML (one document expected, found more)", file_text));
  // A file with no document, or whose only document is null, is treated like a missing one.
  if (documents == 0 || document.IsNull()) return Document::object();
  if (!document.IsMap()) throw OnecConfigsError(fmt::format("{}: the top level is not a mapping", file_text));
  return to_document(document, file_text);
}

Document entries_of(const Document& document) {
  Document entries = Document::array();
  const auto configs = document.find("configs");
  if (configs == document.end()) return entries;
  if (configs->is_object()) {
    // The short form `configs: {erp: /a}` becomes [{"name": "erp", "path": "/a"}].
    for (const auto& [name, path] : configs->items()) entries.push_back({{"name", name}, {"path", path}});
    return entries;
  }
  if (!configs->is_array()) return entries;
  for (const auto& item : *configs) {
    if (item.is_object()) {
      // Taken over whole, so fields other than name and path are kept when upsert_onec_config()
      // writes the list back.
      entries.push_back(item);
    } else if (item.is_string()) {
      // A bare string is a path without a name, so no slug ever matches it. Items of other types
      // are left out.
      entries.push_back({{"path", item}});
    }
  }
  return entries;
}

Document list_onec_configs(const fs::path& file) { return entries_of(load_onec_configs(file)); }

Registration upsert_onec_config(const fs::path& file, const std::string& slug, const std::string& path) {
  // What is not UTF-8 would be written as something else (a path the server
  // never finds) and make the file one that no reader takes.
  for (const auto& text : {slug, path})
    if (utf8::first_invalid(text))
      throw OnecConfigsError(fmt::format("{}: cannot register {}: it is not valid UTF-8", path_to_utf8(file),
                                         quoted_literal(text)));
  // The lock file is created in this directory, so it must exist before locking.
  fs::create_directories(file.parent_path());
  const FileLock lock = lock_for_writing(file);

  // Read under the lock, so that entries another writer has just added are part of what is written
  // back.
  Document document = load_onec_configs(file);
  Document entries = entries_of(document);
  std::string action = "added";
  // With several entries of the same name, only the first is updated.
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const Document& entry) { return named(entry, slug); });
  if (found != entries.end()) {
    (*found)["path"] = path;
    action = "updated";
  } else {
    entries.push_back({{"name", slug}, {"path", path}});
  }
  // Other top-level keys stay as loaded. `configs` is stored in list form from now on, even if it
  // was a mapping before.
  document["configs"] = entries;
  write_file_atomically(file, make_result(document));
  // The entries can be moved out here because the document received its own copy above.
  return {std::move(action), slug, path, std::move(entries)};
}

Document update_onec_configs(const fs::path& file, const std::function<void(Document&)>& change) {
  fs::create_directories(file.parent_path());
  const FileLock lock = lock_for_writing(file);
  Document document = load_onec_configs(file);
  // The callback gets the document as loaded, so `configs` may be absent, a mapping or a list. If
  // it throws, nothing is written; other writers wait while it runs.
  change(document);
  write_file_atomically(file, make_result(document));
  return document;
}

std::optional<std::string> registered_path(const fs::path& file, const std::string& slug) {
  for (const auto& entry : list_onec_configs(file)) {
    if (!named(entry, slug)) continue;
    const auto path = entry.find("path");
    // An entry without a usable path does not end the search; a later one with the same name may
    // still supply it.
    if (path != entry.end() && path->is_string() && !path->get_ref<const std::string&>().empty()) return path->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace tavrin::sources
