// Letter case of UTF-8 text as the program needs it: Latin and Cyrillic, the
// two scripts of the platform's logs, object names and messages. Not a full
// Unicode case mapping: other letters pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The text with A-Z, А-Я, Ё and the other capitals of U+0400-U+040F made
// lower case; every other byte (invalid UTF-8 included) is kept as it is.
std::string lower_utf8(std::string_view text);

}  // namespace tavrin
