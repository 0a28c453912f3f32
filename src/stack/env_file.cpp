#include "stack/env_file.h"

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
void check_writable(const std::filesystem::path& file, const std::string& key, const std::string& value) {
  const bool bad_key = key.empty() || key.starts_with('#') || key.find_first_of(std::string("=") + std::string(kBlanks)) != std::string::npos;
  if (bad_key)
    throw ValueError(fmt::format("cannot write to '{}': the key '{}' is empty, begins with '#' or holds '=', a blank "
                                 "or a line break, which the .env format cannot carry",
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
  for (auto& line : lines_of(file)) {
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
