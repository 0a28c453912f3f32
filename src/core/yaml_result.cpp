#include "core/yaml_result.h"

#include "core/utf8.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace tavrin {
namespace {

// ---------------------------------------------------------------------------
// Text as code points. Results carry whatever a tool collected (console output,
// file names, 1C messages), so invalid UTF-8 is expected now and then: each
// offending byte becomes U+FFFD instead of failing the whole result.


// ---------------------------------------------------------------------------
// Characters that may only appear escaped: C0 controls (tab and line feed
// included, so a plain scalar never holds them), DEL, C1 controls (PyYAML
// takes U+0085 for a line break and rejects the rest), the byte-order mark,
// the Unicode line and paragraph separators (line breaks to YAML 1.1) and the
// two non-characters no YAML reader accepts raw.

bool needs_escape(char32_t code) {
  return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) ||
         code == 0x2028 || code == 0x2029 || code == 0xFEFF || code == 0xFFFE ||
         code == 0xFFFF;
}

struct NamedEscape {
  char32_t code;
  std::string_view text;
};

// The short escapes both YAML 1.1 and 1.2 readers know. U+0085 is left to
// the "\x85" form: yaml-cpp turns "\N" into a lone byte, not UTF-8.
constexpr NamedEscape kNamedEscapes[] = {
    {0x00, "\\0"}, {0x07, "\\a"}, {0x08, "\\b"},   {0x09, "\\t"},   {0x0A, "\\n"},
    {0x0B, "\\v"}, {0x0C, "\\f"}, {0x0D, "\\r"},   {0x1B, "\\e"},   {U'"', "\\\""},
    {U'\\', "\\\\"}, {0x2028, "\\L"}, {0x2029, "\\P"},
};

std::string double_quoted(std::u32string_view text) {
  std::string out = "\"";
  for (const char32_t code : text) {
    const auto* named = std::find_if(std::begin(kNamedEscapes), std::end(kNamedEscapes),
                                     [code](const NamedEscape& e) { return e.code == code; });
    if (named != std::end(kNamedEscapes)) {
      out += named->text;
    } else if (code <= 0xFF && needs_escape(code)) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(code));
    } else if (needs_escape(code)) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(code));
    } else {
      utf8::append(out, code);
    }
  }
  out += '"';
  return out;
}

// ---------------------------------------------------------------------------
// Plain (unquoted) text. A reader resolves plain scalars by their look, so a
// text stays plain only when no YAML 1.1 or 1.2 reader could take it for
// anything but the same text. The rules err on the side of quoting: a version
// such as 8.3.25.1257 gets quotes it might have done without.

// Words some YAML dialect reads as a boolean, a null or a merge/value key.
constexpr std::string_view kSpecialWords[] = {
    "yes", "no", "y", "n", "true", "false", "on", "off", "null", "~", "<<", "=",
};

constexpr std::u32string_view kIndicators = U"-?:,[]{}#&*!|>'\"%@`";

std::string ascii_lower(std::u32string_view text) {
  std::string out;
  for (const char32_t code : text)
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(code)));
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Integers and floats of every base and notation YAML 1.1 and 1.2 know
// (0x1F, 0o17, 0b101, 017, 1_000, 1:20:30, .5, 1e3, 1.5E-3): a leading digit
// or dot after an optional sign, then nothing but digits, hex letters and the
// number punctuation. Also .inf and .nan in any case and sign.
bool looks_like_number(std::string_view lower) {
  if (!lower.empty() && (lower.front() == '+' || lower.front() == '-')) lower.remove_prefix(1);
  if (lower == ".inf" || lower == ".nan") return true;
  if (lower.empty() || !(is_digit(lower.front()) || lower.front() == '.')) return false;
  return lower.find_first_not_of("0123456789abcdefxo_.:+-") == std::string_view::npos;
}

// YAML 1.1 timestamps: 2026-01-31, 2026-1-31T09:15:02Z, 2026-01-31 09:15:02.5 +3.
bool looks_like_timestamp(std::string_view lower) {
  return lower.size() >= 5 && std::all_of(lower.begin(), lower.begin() + 4, is_digit) &&
         lower[4] == '-';
}

bool resolves_to_non_text(std::u32string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
  if (!ascii) return false;
  const std::string lower = ascii_lower(text);
  for (const auto word : kSpecialWords)
    if (lower == word) return true;
  return looks_like_number(lower) || looks_like_timestamp(lower);
}

bool can_be_plain(std::u32string_view text) {
  if (text.empty()) return false;
  if (std::any_of(text.begin(), text.end(), needs_escape)) return false;
  if (text.front() == U' ' || text.back() == U' ' || text.back() == U':') return false;
  if (kIndicators.find(text.front()) != std::u32string_view::npos) return false;
  // "..." at the start of a line ends the document.
  if (text.starts_with(U"...")) return false;
  if (text.find(U": ") != std::u32string_view::npos) return false;
  if (text.find(U" #") != std::u32string_view::npos) return false;
  return !resolves_to_non_text(text);
}

// ---------------------------------------------------------------------------
// Literal block scalars, for multi-line text such as logs and command output,
// which stays readable line by line. Only text whose every character can be
// written raw qualifies; a tab is kept only inside a line, where it cannot be
// taken for indentation. The first non-empty line must not begin with a blank,
// because the reader guesses the block's indentation from that line.

bool can_be_literal(std::u32string_view text) {
  if (text.find(U'\n') == std::u32string_view::npos) return false;
  if (text.find_first_not_of(U'\n') == std::u32string_view::npos) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t code = text[i];
    if (code == U'\n') continue;
    const bool at_line_start = i == 0 || text[i - 1] == U'\n';
    if (code == U'\t' && !at_line_start) continue;
    if (needs_escape(code)) return false;
  }
  const std::size_t first = text.find_first_not_of(U'\n');
  return text[first] != U' ';
}

// The block header and lines. The chomping indicator keeps the trailing line
// breaks exactly: "|-" for none, "|" for one, "|+" for more, the extra empty
// lines then written indented so the result still ends with one line break.
void write_literal(std::string& out, std::u32string_view text, int indent) {
  const std::size_t body_end = text.find_last_not_of(U'\n') + 1;
  const std::size_t trailing = text.size() - body_end;
  out += trailing == 0 ? "|-\n" : trailing == 1 ? "|\n" : "|+\n";
  const std::string margin(static_cast<std::size_t>(indent), ' ');

  std::u32string_view body = text.substr(0, body_end);
  while (true) {
    const std::size_t end = body.find(U'\n');
    const std::u32string_view line = body.substr(0, end);
    if (!line.empty()) {
      out += margin;
      utf8::append(out, line);
    }
    out += '\n';
    if (end == std::u32string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  for (std::size_t i = 1; i < trailing; ++i) out += margin + "\n";
}

// ---------------------------------------------------------------------------
// Scalars other than text.

std::string float_text(double value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value > 0 ? ".inf" : "-.inf";
  // The shortest form that reads back to the same double, then shaped so that
  // YAML 1.1 readers too see a float: a dot in the mantissa, a signed exponent.
  const std::string text = fmt::format("{}", value);
  const std::size_t exponent = text.find('e');
  std::string mantissa = text.substr(0, exponent);
  const std::string power = exponent == std::string::npos ? "" : text.substr(exponent + 1);
  if (mantissa.find('.') == std::string::npos) mantissa += ".0";
  if (power.empty()) return mantissa;
  const bool signed_power = power.front() == '-' || power.front() == '+';
  return mantissa + (signed_power ? "e" : "e+") + power;
}

std::string scalar_text(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Value::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return float_text(value.get<double>());
    default:
      return "null";
  }
}

// ---------------------------------------------------------------------------
// Block structure: mappings and lists indented by two, list items of mappings
// written compactly ("- key: v" with the next keys under the first).

// PyYAML refuses an implicit key longer than 1024 characters; a key whose
// written form passes 1000 bytes (never fewer than its characters) goes in the
// explicit form "? key" / ": value".
constexpr std::size_t kLongestImplicitKey = 1000;

class Writer {
 public:
  std::string take() { return std::move(out_); }

  void document(const Value& value) {
    if (value.is_object() && !value.empty()) return mapping(value, 0, false);
    if (value.is_array() && !value.empty()) return sequence(value, 0, false);
    if (value.is_string()) {
      const std::u32string text = utf8::decode(value.get_ref<const std::string&>());
      if (can_be_literal(text)) return write_literal(out_, text, 2);
      out_ += inline_text(text);
      out_ += '\n';
      return;
    }
    out_ += value.is_object() ? "{}" : value.is_array() ? "[]" : scalar_text(value);
    out_ += '\n';
  }

 private:
  static std::string inline_text(std::u32string_view text) {
    if (!can_be_plain(text)) return double_quoted(text);
    std::string out;
    utf8::append(out, text);
    return out;
  }

  void margin(int indent) { out_.append(static_cast<std::size_t>(indent), ' '); }

  // Writes `value` after a "key:" or "-" already on the line.
  void value_after_marker(const Value& value, int indent) {
    if (value.is_object() && !value.empty()) {
      out_ += '\n';
      return mapping(value, indent + 2, false);
    }
    if (value.is_array() && !value.empty()) {
      out_ += '\n';
      return sequence(value, indent + 2, false);
    }
    out_ += ' ';
    if (value.is_string()) {
      const std::u32string text = utf8::decode(value.get_ref<const std::string&>());
      if (can_be_literal(text)) return write_literal(out_, text, indent + 2);
      out_ += inline_text(text);
    } else {
      out_ += value.is_object() ? "{}" : value.is_array() ? "[]" : scalar_text(value);
    }
    out_ += '\n';
  }

  // `continues_line`: the first entry goes on a line a "- " already began.
  void mapping(const Value& map, int indent, bool continues_line) {
    for (const auto& [key, value] : map.items()) {
      if (!continues_line) margin(indent);
      continues_line = false;
      const std::string key_text = inline_text(utf8::decode(key));
      if (key_text.size() > kLongestImplicitKey) {
        out_ += "? " + key_text + '\n';
        margin(indent);
      } else {
        out_ += key_text;
      }
      out_ += ':';
      value_after_marker(value, indent);
    }
  }

  void sequence(const Value& list, int indent, bool continues_line) {
    for (const auto& item : list) {
      if (!continues_line) margin(indent);
      continues_line = false;
      if (item.is_object() && !item.empty()) {
        out_ += "- ";
        mapping(item, indent + 2, true);
      } else if (item.is_array() && !item.empty()) {
        out_ += "- ";
        sequence(item, indent + 2, true);
      } else {
        out_ += '-';
        value_after_marker(item, indent);
      }
    }
  }

  std::string out_;
};

}  // namespace

std::string make_result(const Value& mapping) {
  Writer writer;
  writer.document(mapping);
  return writer.take();
}

Value ok_result(const Value& fields) {
  Value result = Value::object();
  result["status"] = "ok";
  if (fields.is_object())
    for (const auto& [key, value] : fields.items()) result[key] = value;
  return result;
}

Value error_result(std::string_view message, const Value& fields) {
  Value result = Value::object();
  result["status"] = "error";
  result["error"] = std::string(message);
  if (fields.is_object())
    for (const auto& [key, value] : fields.items()) result[key] = value;
  return result;
}

std::string ok(const Value& fields) { return make_result(ok_result(fields)); }

std::string error(std::string_view message, const Value& fields) { return make_result(error_result(message, fields)); }

}  // namespace tavrin
