// Base64 (RFC 4648) in its two alphabets: standard ("+", "/") for payloads
// agents send, URL-safe ("-", "_") for Fernet keys and tokens.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

enum class Base64Alphabet { standard, url_safe };

// Always padded with "=" to a multiple of four symbols.
std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet);

struct Base64Decoded {
  std::string bytes;
  // Empty when the text decoded; otherwise why it is not base64.
  std::string error;

  bool ok() const { return error.empty(); }
};

// Decodes the text in the alphabet. Nothing but its symbols and the final
// padding is accepted (no white space, no line breaks); with
// `padding_required` the text must be padded to a multiple of four. Bits left
// over in a last short group are ignored, as the common decoders do.
Base64Decoded base64_decode(std::string_view text, Base64Alphabet alphabet, bool padding_required);

}  // namespace tavrin
