#pragma once
// Byte encodings the doubles need besides UTF-8: code page 1251, in which a
// misconfigured Windows platform writes its logs, and Base64, which keeps
// binary source files (pictures, templates) inside the JSON state files.

#include <optional>
#include <string>
#include <string_view>

namespace fake {

// UTF-8 to Windows code page 1251; characters the page lacks become '?'.
std::string to_cp1251(std::string_view utf8);

std::string base64_encode(std::string_view bytes);
// Absent when the text is not Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace fake
