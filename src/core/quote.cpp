#include "core/quote.h"

#include <array>

#include <fmt/format.h>

#include "core/utf8.h"

namespace tavrin {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Characters that do not print: the control characters, the blanks other than
// the space, line and paragraph separators, the format characters text from
// people and programs carries (soft hyphen, zero-width and direction marks,
// byte-order mark) and private use. They are written as escapes so the
// message shows they are there.
constexpr std::array<CodeRange, 18> kUnprintable = {{
    {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C},
    {0x06DD, 0x06DD}, {0x070F, 0x070F}, {0x180E, 0x180E}, {0x1680, 0x1680}, {0x2000, 0x200F},
    {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000}, {0xD800, 0xF8FF}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xF0000, 0x10FFFF},
}};

// The letter escapes; every other unprintable character gets a numeric one.
struct LetterEscape {
  char32_t code;
  std::string_view escape;
};

constexpr std::array<LetterEscape, 3> kLetterEscapes = {{
    {U'\t', "\\t"},
    {U'\n', "\\n"},
    {U'\r', "\\r"},
}};

bool printable(char32_t code) {
  for (const auto& range : kUnprintable)
    if (code >= range.first && code <= range.last) return false;
  return true;
}

void append_escape(std::string& out, char32_t code) {
  for (const auto& letter : kLetterEscapes) {
    if (letter.code != code) continue;
    out += letter.escape;
    return;
  }
  if (code <= 0xFF) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(code));
  } else if (code <= 0xFFFF) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(code));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(code));
  }
}

}  // namespace

std::string quoted_literal(std::string_view text) {
  const bool double_quotes =
      text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = double_quotes ? '"' : '\'';

  std::string out(1, quote);
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, length] = utf8::decode_one(text, at);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
      ++at;
      continue;
    }
    if (code == U'\\' || code == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(code);
    } else if (printable(code)) {
      out.append(text.substr(at, length));
    } else {
      append_escape(out, code);
    }
    at += length;
  }
  out += quote;
  return out;
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (const auto& text : texts) {
    if (list.size() > 1) list += ", ";
    list += quoted_literal(text);
  }
  return list + "]";
}

}  // namespace tavrin
