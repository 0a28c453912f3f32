// The one place the program crosses between its own UTF-8 and the UTF-16 the
// Windows API speaks, plus the system's text for an error code. Everything
// inside stays UTF-8; these run only right at an API call.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tavrin::proc::win {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, in UTF-8, without the
// trailing line break; "error <code>" when the system has no text for it.
std::string system_message(unsigned long code);

// GetLastError() as an error code of the system category.
std::error_code last_error();

}  // namespace tavrin::proc::win
