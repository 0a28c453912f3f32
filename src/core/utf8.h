// UTF-8 as the program handles it everywhere inside: strict decoding (no
// overlong forms, surrogates or code points past U+10FFFF) and encoding.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavrin::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The code point of the sequence at `bytes[at]` and its length in bytes, or
// length 0 when the sequence there is not valid UTF-8.
std::pair<char32_t, std::size_t> decode_one(std::string_view bytes, std::size_t at);

// The code points of the text, each invalid byte replaced by U+FFFD.
std::u32string decode(std::string_view bytes);

void append(std::string& out, char32_t code);
void append(std::string& out, std::u32string_view text);

// UTF-16 bytes (no byte-order mark) as UTF-8 text, or nothing when they are
// no UTF-16: an odd length or an unpaired surrogate.
std::optional<std::string> from_utf16(std::string_view bytes, bool big_endian);

// The same, only when the decoded text looks like text: at most one code
// point in twenty a control character (other than tab and line or page
// breaks), a private-use character or a noncharacter. Bytes of an 8-bit
// code page that begin like a UTF-16 mark (cp1251 "яю" is FF FE) decode to
// mostly such characters, and must be read in their own code page instead.
std::optional<std::string> plausible_utf16(std::string_view bytes, bool big_endian);

// The offset of the first byte that breaks UTF-8, or nothing for valid text.
std::optional<std::size_t> first_invalid(std::string_view bytes);

}  // namespace tavrin::utf8
