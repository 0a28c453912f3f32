#include "install/settings_edit.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/atomic_file.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/yaml_documents.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;

void refuse_line_breaks(std::string_view key, std::string_view value) {
  for (const auto text : {key, value}) {
    if (text.find_first_of("\r\n") != std::string_view::npos)
      throw ValueError(fmt::format("cannot write {} into the settings file: it holds a line break", quoted_literal(text)));
    // The reader refuses a file that is not UTF-8 as a whole: one such value
    // would stop the stack from loading its settings at all.
    if (utf8::first_invalid(text))
      throw ValueError(fmt::format("cannot write {} into the settings file: it is not valid UTF-8", quoted_literal(text)));
  }
}

// Whether "<key>: <value>" reads back as that very text: a value YAML would
// read as something else (empty or "~" as null, "[a]" as a list, "a: b" as a
// mapping, " x" trimmed, "x #c" cut at the comment) or not at all must be
// quoted.
bool reads_back_plain(std::string_view value) {
  // A control byte would make the whole file one the reader refuses.
  if (value.empty() || yaml_forbidden_control(value)) return false;
  try {
    const YAML::Node document = YAML::Load(fmt::format("key: {}", value));
    if (!document.IsMap() || document.size() != 1) return false;
    const YAML::Node read = document["key"];
    return read.IsScalar() && read.Tag() == "?" && read.Scalar() == value;
  } catch (const YAML::Exception&) {
    return false;
  }
}

// The value as YAML writes it so that it reads back as it is: plain when it
// reads back so, else double-quoted with every character YAML would take
// for a line break or could not carry escaped.
std::string yaml_scalar(std::string_view value) {
  if (reads_back_plain(value)) return std::string(value);
  std::string quoted = "\"";
  for (std::size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    const auto [code, length] = utf8::decode_one(value, i);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      quoted += fmt::format("\\x{:02X}", c);
    } else if (code == 0x85 || code == 0x2028 || code == 0x2029 || code == 0xFEFF) {
      quoted += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(code));
    } else {
      quoted += value.substr(i, std::max<std::size_t>(length, 1));
    }
    i += std::max<std::size_t>(length, 1);
  }
  return quoted + '"';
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
  text += fmt::format("{}: {}\n", key, yaml_scalar(value));
  write(file, text);
  return std::string(value);
}

void set_key(const fs::path& file, std::string_view key, std::string_view value) {
  refuse_line_breaks(key, value);
  const std::string text = current_text(file);
  std::vector<std::string> lines;
  for (const auto line : split_lines(text)) lines.emplace_back(line);
  const std::string line = fmt::format("{}: {}", key, yaml_scalar(value));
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
