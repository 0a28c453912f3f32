#include "app/console.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>

#include "core/utf8.h"

namespace tavrin::app {
namespace {

bool is_utf8(std::string_view encoding) { return encoding == "UTF-8" || encoding == "utf-8" || encoding == "UTF8"; }

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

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

std::string console_safe(std::string_view text, std::string_view encoding) {
  const bool passthrough = is_utf8(encoding);
  iconv_t converter = passthrough ? reinterpret_cast<iconv_t>(-1) : iconv_open(std::string(encoding).c_str(), "UTF-8");
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto length = utf8::decode_one(text, i).second;
    if (length == 0) {
      out += '?';
      ++i;
      continue;
    }
    if (passthrough || converter == reinterpret_cast<iconv_t>(-1)) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    char input[4];
    char output[16];
    text.copy(input, length, i);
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

}  // namespace tavrin::app
