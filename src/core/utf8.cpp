#include "core/utf8.h"

#include <algorithm>
#include <iterator>

namespace tavrin::utf8 {
namespace {

// Lead bytes of the multi-byte forms: the bits that mark the form, the length
// of the sequence and the smallest code point it may carry (no overlong forms).
struct LeadByte {
  unsigned char mask;
  unsigned char marker;
  std::size_t length;
  char32_t smallest;
};

constexpr LeadByte kLeadBytes[] = {
    {0xE0, 0xC0, 2, 0x80},
    {0xF0, 0xE0, 3, 0x800},
    {0xF8, 0xF0, 4, 0x10000},
};

}  // namespace

// The code point of the sequence at `bytes[at]` and its length, or length 0
// when the sequence is not valid UTF-8.
std::pair<char32_t, std::size_t> decode_one(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {lead, 1};
  const auto* form = std::find_if(std::begin(kLeadBytes), std::end(kLeadBytes),
                                  [lead](const LeadByte& f) { return (lead & f.mask) == f.marker; });
  if (form == std::end(kLeadBytes) || at + form->length > bytes.size()) return {0, 0};
  char32_t code = lead & static_cast<unsigned char>(~form->mask);
  for (std::size_t k = 1; k < form->length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return {0, 0};
    code = (code << 6) | (next & 0x3F);
  }
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < form->smallest || code > 0x10FFFF || surrogate) return {0, 0};
  return {code, form->length};
}

std::u32string decode(std::string_view bytes) {
  std::u32string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [code, length] = decode_one(bytes, at);
    text += length == 0 ? kReplacement : code;
    at += std::max<std::size_t>(length, 1);
  }
  return text;
}

void append(std::string& out, char32_t code) {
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

void append(std::string& out, std::u32string_view text) {
  for (const char32_t code : text) append(out, code);
}

std::optional<std::size_t> first_invalid(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const auto length = decode_one(bytes, at).second;
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

std::optional<std::string> from_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string codes;
  for (std::size_t at = 0; at < bytes.size(); at += 2) {
    const auto unit = [&](std::size_t i) {
      const auto hi = static_cast<unsigned char>(bytes[big_endian ? i : i + 1]);
      const auto lo = static_cast<unsigned char>(bytes[big_endian ? i + 1 : i]);
      return static_cast<char32_t>((hi << 8) | lo);
    };
    const char32_t first = unit(at);
    if (first >= 0xDC00 && first <= 0xDFFF) return std::nullopt;
    if (first < 0xD800 || first > 0xDBFF) {
      codes.push_back(first);
      continue;
    }
    if (at + 2 >= bytes.size()) return std::nullopt;
    const char32_t second = unit(at + 2);
    if (second < 0xDC00 || second > 0xDFFF) return std::nullopt;
    codes.push_back(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    at += 2;
  }
  std::string text;
  append(text, codes);
  return text;
}

namespace {

bool implausible_in_text(char32_t code) {
  if (code == U'\t' || code == U'\n' || code == U'\r' || code == U'\f') return false;
  if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
  if (code >= 0xE000 && code <= 0xF8FF) return true;    // private use
  if (code >= 0xF0000) return true;                     // private use planes
  if (code >= 0xFDD0 && code <= 0xFDEF) return true;    // noncharacters
  return (code & 0xFFFE) == 0xFFFE;                     // U+xFFFE and U+xFFFF
}

}  // namespace

std::optional<std::string> plausible_utf16(std::string_view bytes, bool big_endian) {
  auto text = from_utf16(bytes, big_endian);
  if (!text) return std::nullopt;
  const std::u32string codes = decode(*text);
  const auto odd = static_cast<std::size_t>(std::count_if(codes.begin(), codes.end(), implausible_in_text));
  if (odd * 20 > codes.size()) return std::nullopt;
  return text;
}

}  // namespace tavrin::utf8
