#include "core/text_case.h"

#include <array>

namespace tavrin {
namespace {

// Cyrillic capitals in UTF-8 all begin with 0xD0; one row per block of
// capitals whose lower-case forms lie in one block too. A second byte in
// [first, last] becomes `lead` + (second byte + `shift`).
struct CyrillicBlock {
  unsigned char first;
  unsigned char last;
  unsigned char lead;
  int shift;
};

constexpr std::array<CyrillicBlock, 3> kCyrillicCapitals = {{
    {0x80, 0x8F, 0xD1, +0x10},  // U+0400-U+040F (Ѐ, Ё, Ђ ... Џ) -> U+0450-U+045F
    {0x90, 0x9F, 0xD0, +0x20},  // U+0410-U+041F (А ... П)       -> U+0430-U+043F
    {0xA0, 0xAF, 0xD1, -0x20},  // U+0420-U+042F (Р ... Я)       -> U+0440-U+044F
}};

constexpr unsigned char kCyrillicLead = 0xD0;

}  // namespace

std::string lower_utf8(std::string_view text) {
  std::string out(text);
  for (std::size_t at = 0; at < out.size(); ++at) {
    const auto byte = static_cast<unsigned char>(out[at]);
    if (byte >= 'A' && byte <= 'Z') {
      out[at] = static_cast<char>(byte - 'A' + 'a');
      continue;
    }
    if (byte != kCyrillicLead || at + 1 == out.size()) continue;
    const auto second = static_cast<unsigned char>(out[at + 1]);
    if ((second & 0xC0) != 0x80) continue;  // not a two-byte letter: look at that byte on its own
    for (const auto& block : kCyrillicCapitals) {
      if (second < block.first || second > block.last) continue;
      out[at] = static_cast<char>(block.lead);
      out[at + 1] = static_cast<char>(second + block.shift);
      break;
    }
    ++at;  // the letter's second byte is done
  }
  return out;
}

}  // namespace tavrin
