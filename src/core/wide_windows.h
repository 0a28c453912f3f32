// The one place the program crosses between its own UTF-8 and the UTF-16 the
// Windows API speaks. Everything inside stays UTF-8; these run only right at
// an API call.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::win {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace tavrin::win
