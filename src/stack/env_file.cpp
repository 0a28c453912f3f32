#include "stack/env_file.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"

namespace tavrin::stack::env_file {
namespace {

// The file's lines without a leading byte-order mark; none for a missing file.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  const auto bytes = read_file_bytes(file);
  if (!bytes) return {};
  const std::string_view text = without_bom(*bytes);
  std::vector<std::string> lines;
  for (const auto line : split_lines(text)) lines.emplace_back(line);
  return lines;
}

bool is_comment(std::string_view trimmed_line) { return trimmed_line.starts_with('#'); }

std::string_view unquoted(std::string_view value) {
  if (value.size() < 2) return value;
  const char first = value.front();
  if ((first == '\'' || first == '"') && value.back() == first) return value.substr(1, value.size() - 2);
  return value;
}

// The key a setting line sets, or nothing for a comment or a line without "=".
std::optional<std::string_view> key_of(std::string_view line) {
  const auto trimmed = trim(line);
  if (is_comment(trimmed)) return std::nullopt;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return trim(line.substr(0, equals));
}

// A value is written between single quotes and read literally, so a quote
// would end it early and a line break would start a line of its own: a
// second setting the caller never meant to write.
// A key is an environment variable's name: anything else may read back as
// another key or none (a "#" starts a comment, a byte-order mark at the top
// of the file is dropped by every reader).
bool is_variable_name(std::string_view key) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (key.empty() || !letter(key.front())) return false;
  return std::all_of(key.begin(), key.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

void check_writable(const std::filesystem::path& file, const std::string& key, const std::string& value) {
  if (!is_variable_name(key))
    throw ValueError(fmt::format("cannot write to '{}': the key '{}' is no variable name (letters, digits and '_', "
                                 "not starting with a digit)",
                                 path_to_utf8(file), key));
  if (value.find_first_of("\r\n'") != std::string::npos)
    throw ValueError(fmt::format("cannot write '{}' to '{}': the value holds a line break or a single quote, which "
                                 "the .env format cannot carry",
                                 key, path_to_utf8(file)));
}

}  // namespace

std::map<std::string, std::string> read(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  for (const auto& line : lines_of(file)) {
    const auto trimmed = trim(line);
    if (trimmed.empty() || is_comment(trimmed)) continue;
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(trimmed.substr(0, equals));
    values[std::string(key)] = std::string(unquoted(trim(trimmed.substr(equals + 1))));
  }
  return values;
}

nlohmann::ordered_json upsert(const std::filesystem::path& file, const std::string& key, const std::string& value) {
  check_writable(file, key, value);
  const std::string setting = fmt::format("{}='{}'", key, value);

  // A later line of the key would win over the one written (for `read` as
  // for the server's own loader): the first is replaced, the later ones go.
  bool updated = false;
  std::string text;
  const auto lines = lines_of(file);
  // The file's mark is dropped (the servers' loaders would take it for part
  // of the first key), unless a second one follows: readers count that one
  // as the first line's own, and without the first it would be dropped too.
  if (!lines.empty() && lines.front().starts_with(kUtf8Bom)) text = kUtf8Bom;
  for (auto line : lines) {
    if (key_of(line) == key) {
      if (updated) continue;
      line = setting;
      updated = true;
    }
    text += line + "\n";
  }
  if (!updated) text += setting + "\n";
  // A rewrite keeps the mode the operator gave the file.
  write_file_atomically(file, text);
  return nlohmann::ordered_json{
      {"action", updated ? "updated" : "added"}, {"key", key}, {"file", path_to_utf8(file)}};
}

}  // namespace tavrin::stack::env_file
