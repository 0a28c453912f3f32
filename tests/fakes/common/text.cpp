/*
 * Text helpers that work on UTF-8 without any locale, so results are the same on every host. Case
 * folding, validation and counting all rest on decode_at, which steps through the text and reports
 * how many bytes it used. Callers recognise an invalid byte by a length of 1 with a value of 0x80
 * or more, a pair no valid sequence produces. The splitting, trimming and replacing functions work
 * on bytes instead.
 */
#include "common/text.h"

#include <cstdint>
#include <cstdio>

namespace fake {

namespace {

// Code point of the UTF-8 sequence starting at text[i]; sets its length.
// An invalid byte counts as one code point of its own value.
std::uint32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto byte = static_cast<unsigned char>(text[i]);
  // Stays 1 on every early return, so a caller skips just the bad byte and tries again at the
  // next.
  length = 1;
  if (byte < 0x80) return byte;
  // The lead byte tells how many bytes follow; 0 here means a stray continuation byte or a lead of
  // 0xF8 and up.
  std::size_t extra = byte >= 0xF8 ? 0 : byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
  if (extra == 0 || i + extra >= text.size()) return byte;
  std::uint32_t code = byte & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return byte;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  // The bytes C0 80 decode to 0, below the 0x80 that a two-byte form must reach, so C0 is returned
  // as an invalid byte.
  if (code < smallest[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return byte;
  length = extra + 1;
  return code;
}

// Inverse of decode_at for valid code points: the lead byte holds the length marker and top bits,
// and each further byte holds six more bits.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Covers ASCII and the Cyrillic range 0x400..0x42F: А (0x410) becomes 0x430 and Ё (0x401) becomes
// 0x451. Other letters stay as they are, so they compare with case.
std::uint32_t lower_code(std::uint32_t code) {
  if (code >= 'A' && code <= 'Z') return code + 32;
  if (code >= 0x410 && code <= 0x42F) return code + 32;  // А..Я
  if (code >= 0x400 && code <= 0x40F) return code + 80;  // Ѐ..Џ, Ё among them
  return code;
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    std::uint32_t code = decode_at(text, i, length);
    // Encoding such a byte as a code point would turn it into two bytes and alter the text.
    if (length == 1 && code >= 0x80) {
      out += text[i];  // not valid UTF-8: keep the byte as it is
    } else {
      append_utf8(out, lower_code(code));
    }
    i += length;
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool istarts_with(std::string_view text, std::string_view prefix) {
  std::string low = lower(text);
  std::string low_prefix = lower(prefix);
  // compare cuts the count to the text's length, so a text shorter than the prefix is unequal and
  // raises no error.
  return low.compare(0, low_prefix.size(), low_prefix) == 0;
}

std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// Empty parts are kept: "a;;b" gives three parts, and an empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// CRLF, a lone CR and a lone LF each end a line. Blank lines are kept, but a break at the very end
// adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n') {
      current += c;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(std::move(current));
    // A moved-from string has unspecified content, so it must be emptied before the next line is
    // collected.
    current.clear();
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, and the loop would not end.
  if (from.empty()) return text;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Stepping over the inserted text keeps it from being searched again; replacing "a" with "aa"
    // would otherwise never finish.
    at += to.size();
  }
  return text;
}

std::string_view strip_bom(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return text.substr(3);
  return text;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    std::uint32_t code = decode_at(text, i, length);
    if (length == 1 && code >= 0x80) return false;
    i += length;
  }
  return true;
}

// Counts code points, not bytes, with each invalid byte as one: "Ёж" is four bytes and gives 2.
std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    decode_at(text, i, length);
    i += length;
    ++count;
  }
  return count;
}

std::string version_hash(std::string_view bytes) {
  // FNV-1a, 64 bits: enough to tell an edited file from the dumped one.
  std::uint64_t hash = 14695981039346656037ull;
  // The bytes must be unsigned; a sign-extended char would flip the upper bits of the hash too.
  for (unsigned char byte : bytes) {
    hash ^= byte;
    // Overflow is part of the algorithm: unsigned arithmetic wraps modulo 2^64.
    hash *= 1099511628211ull;
  }
  // Sixteen hex digits, zero-padded so that every hash has the same width, and the terminating
  // null.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace fake
