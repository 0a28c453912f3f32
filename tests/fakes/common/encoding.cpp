/*
 * Re-encodes whole strings in memory, with no state kept between calls. Text going to code page
 * 1251 is decoded from UTF-8 one code point at a time, and each code point becomes exactly one
 * output byte. The Base64 pair moves bits through a small buffer: encoding takes in 8 and hands
 * out 6, decoding does the reverse.
 */
#include "common/encoding.h"

#include <cstdint>

namespace fake {

namespace {

// Code points of cp1251's bytes 0x80..0xBF that are not Cyrillic letters
// (0xC0..0xFF are А..я in order and need no table).
struct UpperByte {
  std::uint32_t code;
  unsigned char byte;
};

// Byte 0x98 has no entry because the code page leaves it unassigned.
constexpr UpperByte kUpperHalf[] = {
    {0x0402, 0x80}, {0x0403, 0x81}, {0x201A, 0x82}, {0x0453, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x20AC, 0x88}, {0x2030, 0x89}, {0x0409, 0x8A}, {0x2039, 0x8B}, {0x040A, 0x8C}, {0x040C, 0x8D},
    {0x040B, 0x8E}, {0x040F, 0x8F}, {0x0452, 0x90}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94},
    {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x2122, 0x99}, {0x0459, 0x9A}, {0x203A, 0x9B}, {0x045A, 0x9C},
    {0x045C, 0x9D}, {0x045B, 0x9E}, {0x045F, 0x9F}, {0x00A0, 0xA0}, {0x040E, 0xA1}, {0x045E, 0xA2}, {0x0408, 0xA3},
    {0x00A4, 0xA4}, {0x0490, 0xA5}, {0x00A6, 0xA6}, {0x00A7, 0xA7}, {0x0401, 0xA8}, {0x00A9, 0xA9}, {0x0404, 0xAA},
    {0x00AB, 0xAB}, {0x00AC, 0xAC}, {0x00AD, 0xAD}, {0x00AE, 0xAE}, {0x0407, 0xAF}, {0x00B0, 0xB0}, {0x00B1, 0xB1},
    {0x0406, 0xB2}, {0x0456, 0xB3}, {0x0491, 0xB4}, {0x00B5, 0xB5}, {0x00B6, 0xB6}, {0x00B7, 0xB7}, {0x0451, 0xB8},
    {0x2116, 0xB9}, {0x0454, 0xBA}, {0x00BB, 0xBB}, {0x0458, 0xBC}, {0x0405, 0xBD}, {0x0455, 0xBE}, {0x0457, 0xBF},
};

// ASCII maps to itself and А..я by offset, so Я (0x042F) gives 0xC0 + 0x1F = 0xDF. Ё and ё lie
// outside that run and come from the table.
char cp1251_byte(std::uint32_t code) {
  if (code < 0x80) return static_cast<char>(code);
  if (code >= 0x0410 && code <= 0x044F) return static_cast<char>(0xC0 + (code - 0x0410));
  for (const auto& entry : kUpperHalf) {
    if (entry.code == code) return static_cast<char>(entry.byte);
  }
  return '?';
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string to_cp1251(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto byte = static_cast<unsigned char>(utf8[i]);
    std::size_t extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // A stray continuation byte, or a sequence the end of the text cuts short, costs one '?' and
    // one byte, so the loop moves on and never reads past the end.
    if (byte >= 0x80 && (extra == 0 || i + extra >= utf8.size())) {
      out += '?';
      ++i;
      continue;
    }
    // The mask strips the length marker from the lead byte: 0x1F, 0x0F or 0x07 for one, two or
    // three bytes to follow.
    std::uint32_t code = extra == 0 ? byte : byte & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += cp1251_byte(code);
    i += extra + 1;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  // Leftover bits are padded with zeros on the right: "M" (0x4D) gives T, then its last two bits
  // give Q, hence "TQ==".
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Padding and line breaks carry no bits; a space, by contrast, refuses the whole text.
    if (c == '=' || c == '\n' || c == '\r') continue;
    int value = base64_value(c);
    if (value < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace fake
