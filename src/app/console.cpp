/*
 * Re-encodes text for standard output one UTF-8 character at a time, so one that does not fit
 * costs a single "?" and leaves its neighbours intact.
 */
#include "app/console.h"

#include <cstdio>

#include "app/console_encoder.h"
#include "core/utf8.h"

namespace tavrin::app {

std::string console_safe(std::string_view text, std::string_view encoding) {
  const CharacterEncoder encode = character_encoder(encoding);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto length = utf8::decode_one(text, i).second;
    if (length == 0) {  // a byte that starts no UTF-8 character
      out += '?';
      // One byte forward only, so a valid character right after a bad byte is still found.
      ++i;
      continue;
    }
    if (!encode(out, text.substr(i, length))) out += '?';
    i += length;
  }
  return out;
}

void print_block(std::string_view text) {
  auto safe = console_safe(text, console_encoding());
  safe += '\n';
  std::fwrite(safe.data(), 1, safe.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tavrin::app
