/*
 * Converts between bytes and base64 text. Both directions work on 24-bit groups, three bytes
 * against four symbols, and share one alphabet table, whose first 62 symbols are the same in both
 * variants. Decoding checks the whole text first and builds output only afterwards, so a failure
 * never carries partial bytes.
 */
#include "core/base64.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace tavrin {
namespace {

std::string_view alphabet_of(Base64Alphabet alphabet) {
  return alphabet == Base64Alphabet::standard
             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}

// The value of a symbol of the alphabet, or -1 for any other character.
int symbol_value(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  // Only symbols 62 and 63 differ between the alphabets, so a character from the other variant
  // ends as -1.
  const std::string_view last_two = alphabet_of(alphabet).substr(62);
  if (c == last_two[0]) return 62;
  if (c == last_two[1]) return 63;
  return -1;
}

Base64Decoded failure(std::string error) { return {.bytes = {}, .error = std::move(error)}; }

}  // namespace

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
  const std::string_view symbols = alphabet_of(alphabet);
  std::string text;
  // Rounds up to whole groups: 4 bytes give 4 * (6 / 3) = 8 symbols.
  text.reserve(4 * ((bytes.size() + 2) / 3));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t taken = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    // Missing bytes enter as zeros, keeping the shifts below fixed. The single byte "M" (0x4d)
    // becomes 0x4d0000, giving symbols 19 and 16, then two pads: "TQ==".
    for (std::size_t j = 0; j < 3; ++j)
      group = group << 8 | (j < taken ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    // n bytes fill n + 1 symbols; the rest of the four are padding.
    for (std::size_t j = 0; j < 4; ++j) text += j <= taken ? symbols[(group >> (18 - 6 * j)) & 0x3f] : '=';
  }
  return text;
}

Base64Decoded base64_decode(std::string_view text, Base64Alphabet alphabet, bool padding_required) {
  // Only trailing "=" is stripped, so one in the middle is reported as an invalid character.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  const std::size_t padding = text.size() - symbols;
  for (std::size_t i = 0; i < symbols; ++i)
    if (symbol_value(text[i], alphabet) < 0)
      return failure(fmt::format("invalid character 0x{:02x} at offset {}", static_cast<unsigned char>(text[i]), i));
  if (padding > 2) return failure("too much padding");
  if ((padding > 0 || padding_required) && text.size() % 4 != 0) return failure("incorrect padding");
  // One symbol carries 6 bits, less than a byte.
  if (symbols % 4 == 1) return failure("a last group of one symbol holds no whole byte");

  Base64Decoded decoded;
  decoded.bytes.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int pending = 0;  // bits read but not yet written out
  for (std::size_t i = 0; i < symbols; ++i) {
    const int value = symbol_value(text[i], alphabet);
    // The mask drops bits already written out. For "TQ", bits reach 19 * 64 + 16 = 1232 with 12
    // pending; shifting by the remaining 4 yields 77, "M".
    bits = (bits << 6 | static_cast<std::uint32_t>(value)) & 0xffffff;
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      decoded.bytes += static_cast<char>((bits >> pending) & 0xff);
    }
  }
  return decoded;
}

}  // namespace tavrin
