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

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    std::string line(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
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
  for (const auto& line : lines_of(text))
    if (declares(line, key)) return std::nullopt;
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += fmt::format("{}: {}\n", key, value);
  write(file, text);
  return std::string(value);
}

void set_key(const fs::path& file, std::string_view key, std::string_view value) {
  refuse_line_breaks(key, value);
  auto lines = lines_of(current_text(file));
  const std::string line = fmt::format("{}: {}", key, value);
  bool replaced = false;
  for (auto& existing : lines)
    if (!replaced && declares(existing, key)) {
      existing = line;
      replaced = true;
    }
  if (!replaced) lines.push_back(line);
  std::string text;
  for (const auto& each : lines) text += each + "\n";
  write(file, text);
}

}  // namespace tavrin::install
