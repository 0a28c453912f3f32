/*
 * Gives the console functions their POSIX form: the locale names the encoding, and iconv converts
 * to it one character at a time. prepare_console_streams has to run before console_encoding,
 * because nl_langinfo reports the C locale until setlocale has taken over the environment's.
 */
#include "app/console.h"
#include "app/console_encoder.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>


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

CharacterEncoder character_encoder(std::string_view encoding) {
  const auto pass_through = [](std::string& out, std::string_view character) {
    out.append(character);
    return true;
  };
  if (is_utf8(encoding)) return pass_through;
  const iconv_t opened = iconv_open(std::string(encoding).c_str(), "UTF-8");
  if (opened == reinterpret_cast<iconv_t>(-1)) return pass_through;
  // The returned std::function can be copied; the shared pointer lets the copies use one iconv
  // handle and closes it with the last of them.
  const std::shared_ptr<void> converter(opened, [](void* handle) { iconv_close(static_cast<iconv_t>(handle)); });
  return [converter](std::string& out, std::string_view character) {
    // Four bytes hold the longest UTF-8 character, and the copy has no bound of its own, so
    // callers must pass one character at a time.
    char input[4];
    char output[16];
    character.copy(input, character.size());
    char* in_ptr = input;
    char* out_ptr = output;
    std::size_t in_left = character.size();
    std::size_t out_left = sizeof output;
    if (iconv(static_cast<iconv_t>(converter.get()), &in_ptr, &in_left, &out_ptr, &out_left) ==
        static_cast<std::size_t>(-1))
      return false;
    // out_left is what iconv left unused: a one-byte result leaves 15 of 16, so one byte is
    // appended.
    out.append(output, sizeof output - out_left);
    return true;
  };
}

}  // namespace tavrin::app
