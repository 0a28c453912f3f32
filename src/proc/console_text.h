// Text a console program wrote, decoded without assuming it wrote UTF-8: on
// Windows console programs write the OEM code page (866 on a Russian host).
// The candidates that fail loudly on wrong input come first; code page 1251,
// which takes almost any bytes, comes last.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::proc {

struct Decoded {
  std::string text;      // UTF-8
  std::string encoding;  // "utf-8", "cp866", "cp1251", ... or "utf-8/replace"
};

// The encodings `decode` tries on this host, in order, without duplicates.
std::vector<std::string> candidates();

// The first candidate that decodes the bytes strictly wins; none does:
// UTF-8 with replacement, named "utf-8/replace". Never fails.
Decoded decode(std::string_view bytes);

// Strict decoding of the bytes in one named encoding; nothing when a byte
// sequence is not defined there.
std::optional<std::string> decode_strict(std::string_view bytes, const std::string& encoding);

}  // namespace tavrin::proc
