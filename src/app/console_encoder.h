// The per-system half of console_safe: converting one character at a time
// from UTF-8 into a console's encoding.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavrin::app {

// Appends one character (its UTF-8 bytes) to the text in the encoding and
// answers true, or answers false when the encoding cannot hold it.
using CharacterEncoder = std::function<bool(std::string& out, std::string_view character)>;

// The encoder of an encoding name as console_encoding gives it. An encoding
// the system does not know passes the UTF-8 bytes through.
CharacterEncoder character_encoder(std::string_view encoding);

}  // namespace tavrin::app
