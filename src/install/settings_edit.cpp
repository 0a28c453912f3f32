#include "install/settings_edit.h"

#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;

void refuse_line_breaks(std::string_view key, std::string_view value) {
  for (const auto text : {key, value})
    if (text.find_first_of("\r\n") != std::string_view::npos)
      throw ValueError(fmt::format("cannot write {} into the settings file: it holds a line break", quoted_literal(text)));
}

std::string current_text(const fs::path& file) {
  const auto bytes = read_file_bytes(file);
  return bytes ? std::string(without_bom(*bytes)) : std::string();
}

bool declares(std::string_view line, std::string_view key) {
  return line.starts_with(key) && line.substr(key.size()).starts_with(':');
}

void write(const fs::path& file, std::string_view text) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  write_file_atomically(file, text);
}

}  // namespace

std::optional<std::string> append_key(const fs::path& file, std::string_view key, std::string_view value) {
  refuse_line_breaks(key, value);
  std::string text = current_text(file);
  for (const auto line : split_lines(text))
    if (declares(line, key)) return std::nullopt;
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += fmt::format("{}: {}\n", key, value);
  write(file, text);
  return std::string(value);
}

void set_key(const fs::path& file, std::string_view key, std::string_view value) {
  refuse_line_breaks(key, value);
  const std::string text = current_text(file);
  std::vector<std::string> lines;
  for (const auto line : split_lines(text)) lines.emplace_back(line);
  const std::string line = fmt::format("{}: {}", key, value);
  bool replaced = false;
  for (auto& existing : lines)
    if (!replaced && declares(existing, key)) {
      existing = line;
      replaced = true;
    }
  if (!replaced) lines.push_back(line);
  std::string written;
  for (const auto& each : lines) written += each + "\n";
  write(file, written);
}

}  // namespace tavrin::install
