// Console text on Linux: programs write UTF-8 unless a Windows-made file says
// otherwise, and code page 1251 is the one other encoding worth a try. Code
// pages are decoded with glibc's iconv, strictly: a byte the code page does
// not define (0x98 in 1251, for one) fails the whole text.
#include <iconv.h>

#include <algorithm>
#include <string>

#include "proc/console_text.h"
#include "proc/process_detail.h"

namespace tavrin::proc {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return result;
}

bool is_utf8_name(std::string_view name) { return name == "utf-8" || name == "utf8"; }

class Converter {
 public:
  explicit Converter(const std::string& encoding) : handle_(iconv_open("UTF-8", encoding.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  std::optional<std::string> convert(std::string_view bytes) {
    // A byte of a code page becomes at most 3 bytes of UTF-8; multi-byte
    // encodings never grow more than that per byte either.
    std::string text(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char* out = text.data();
    std::size_t out_left = text.size();
    if (iconv(handle_, &in, &in_left, &out, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    // A stateful encoding may still hold a shift sequence to write out.
    if (iconv(handle_, nullptr, nullptr, &out, &out_left) == static_cast<std::size_t>(-1)) return std::nullopt;
    text.resize(text.size() - out_left);
    return text;
  }

 private:
  iconv_t handle_;
};

}  // namespace

std::vector<std::string> candidates() { return {"utf-8", "cp1251"}; }

std::optional<std::string> decode_strict(std::string_view bytes, const std::string& encoding) {
  const std::string name = lower(encoding);
  if (is_utf8_name(name)) return detail::decode_utf8_strict(bytes);
  if (bytes.empty()) return std::string();
  Converter converter(name);
  if (!converter.valid()) return std::nullopt;
  return converter.convert(bytes);
}

}  // namespace tavrin::proc
