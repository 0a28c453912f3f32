// The decoding loop over this host's candidates; the candidates and the strict
// decoders themselves are the platform's (console_text_posix.cpp, _windows.cpp).
#include "proc/console_text.h"

#include "core/text.h"
#include "core/utf8.h"
#include "proc/process_detail.h"

namespace tavrin::proc {

namespace detail {

std::optional<std::string> decode_utf8_strict(std::string_view bytes) {
  const auto text = without_bom(bytes);
  if (utf8::first_invalid(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace detail

Decoded decode(std::string_view bytes) {
  if (bytes.empty()) return {"", "utf-8"};
  for (const auto& encoding : candidates())
    if (auto text = decode_strict(bytes, encoding)) return {std::move(*text), encoding};
  std::string text;
  utf8::append(text, utf8::decode(bytes));
  return {std::move(text), "utf-8/replace"};
}

}  // namespace tavrin::proc
