#include "stack/systemd_words.h"

namespace tavrin::stack {

bool holds_line_break(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

std::string without_specifiers(std::string_view value) {
  std::string text;
  for (const char c : value) {
    if (c == '%') text += '%';
    text += c;
  }
  return text;
}

std::string unit_argument(std::string_view value, bool program) {
  std::string word;
  for (const char c : value) {
    if (c == '%' || (c == '$' && !program)) word += c;
    word += c;
  }
  const bool flag_like = program && !value.empty() && std::string_view("@-:+!").find(value.front()) != std::string_view::npos;
  const bool plain = !value.empty() && value.find_first_of(" \t\"'\\;") == std::string_view::npos && !flag_like;
  if (plain) return word;
  std::string quoted = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string exec_start(const std::vector<std::string>& command) {
  std::string line;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (i > 0) line += ' ';
    line += unit_argument(command[i], i == 0);
  }
  return line;
}

}  // namespace tavrin::stack
