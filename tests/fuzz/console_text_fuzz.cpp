// Fuzzes the decoding of text other programs wrote: console output in
// whichever code page the program used (866, 1251, UTF-8), UTF-16 with and
// without a mark, and every one of them mixed or cut off mid-character.
//
// What must hold: whatever the bytes, every decoder that gives a text gives
// valid UTF-8; the decoder that never fails names the encoding it chose;
// valid UTF-8 decodes to itself (without a mark).
//
// Input: the bytes as a program wrote them.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "proc/console_text.h"

namespace {

using namespace tavrin;
using fuzz::broken;

void check(const std::optional<std::string>& text, std::string_view what, std::string_view input) {
  if (text && !fuzz::valid_utf8(*text)) broken(std::string(what) + " gave text that is not valid UTF-8", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);

  const auto decoded = proc::decode(input);
  if (!fuzz::valid_utf8(decoded.text)) broken("decode gave text that is not valid UTF-8", input);
  if (decoded.encoding.empty()) broken("decode named no encoding", input);
  // A UTF-8 mark is dropped; the rest of valid UTF-8 is the text itself.
  const std::string_view unmarked = input.starts_with("\xEF\xBB\xBF") ? input.substr(3) : input;
  if (fuzz::valid_utf8(input) && decoded.encoding == "utf-8" && decoded.text != unmarked)
    broken("valid UTF-8 decoded to something else", input);
  for (const auto& encoding : proc::candidates()) check(proc::decode_strict(input, encoding), encoding, input);
  for (const std::string encoding : {"utf-8", "cp866", "cp1251", "utf-16-le", "utf-16-be", "latin-1", ""})
    check(proc::decode_strict(input, encoding), "decode_strict " + encoding, input);

  check(utf8::from_utf16(input, false), "from_utf16 (LE)", input);
  check(utf8::from_utf16(input, true), "from_utf16 (BE)", input);
  check(utf8::plausible_utf16(input, false), "plausible_utf16 (LE)", input);
  check(utf8::plausible_utf16(input, true), "plausible_utf16 (BE)", input);
  check(utf8_replaced(input), "utf8_replaced", input);
  if (utf8::first_invalid(input).has_value() == fuzz::valid_utf8(input)) broken("first_invalid disagrees", input);
  return 0;
}
