#include "app/console.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>

namespace tavrin::app {
namespace {

// Length of the UTF-8 sequence starting at `text[i]`, or 0 when it is invalid.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return length;
}

bool is_utf8(std::string_view encoding) { return encoding == "UTF-8" || encoding == "utf-8" || encoding == "UTF8"; }

}  // namespace

void prepare_console_streams() {
  // Writing to a reader that went away must be an error to handle, not a signal that kills.
  std::signal(SIGPIPE, SIG_IGN);
  std::setlocale(LC_CTYPE, "");
}

std::string console_encoding() {
  const char* codeset = nl_langinfo(CODESET);
  // The C locale says ANSI_X3.4-1968; a service's output still goes to a UTF-8 log.
  if (!codeset || std::string_view(codeset) == "ANSI_X3.4-1968" || *codeset == '\0') return "UTF-8";
  return codeset;
}

std::string console_safe(std::string_view utf8, std::string_view encoding) {
  const bool passthrough = is_utf8(encoding);
  iconv_t converter = passthrough ? reinterpret_cast<iconv_t>(-1) : iconv_open(std::string(encoding).c_str(), "UTF-8");
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto length = sequence_length(utf8, i);
    if (length == 0) {
      out += '?';
      ++i;
      continue;
    }
    if (passthrough || converter == reinterpret_cast<iconv_t>(-1)) {
      out.append(utf8.substr(i, length));
      i += length;
      continue;
    }
    char input[4];
    char output[16];
    utf8.copy(input, length, i);
    char* in_ptr = input;
    char* out_ptr = output;
    std::size_t in_left = length;
    std::size_t out_left = sizeof output;
    if (iconv(converter, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1))
      out += '?';
    else
      out.append(output, sizeof output - out_left);
    i += length;
  }
  if (converter != reinterpret_cast<iconv_t>(-1)) iconv_close(converter);
  return out;
}

void print_block(std::string_view text) {
  auto safe = console_safe(text, console_encoding());
  safe += '\n';
  std::fwrite(safe.data(), 1, safe.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tavrin::app
