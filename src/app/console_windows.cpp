#include "app/console.h"
#include "app/console_encoder.h"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/text_case.h"
#include "core/wide_windows.h"

namespace tavrin::app {
namespace {

constexpr UINT kUtf8CodePage = 65001;

// The code page an encoding name stands for: "UTF-8" or "CP<number>".
UINT code_page_of(std::string_view encoding) {
  const std::string name = lower_utf8(encoding);
  if (name == "utf-8" || name == "utf8") return kUtf8CodePage;
  if (name.size() > 2 && name.starts_with("cp")) {
    UINT number = 0;
    const std::string_view digits = std::string_view(name).substr(2);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size() && number != 0) return number;
  }
  return kUtf8CodePage;
}

std::string encoding_name(UINT code_page) {
  return code_page == kUtf8CodePage ? "UTF-8" : "CP" + std::to_string(code_page);
}

// One character (its UTF-8 bytes) in the code page, or nothing when the code
// page has no byte sequence for it. No best-fit mapping: an "é" must not turn
// into "e" on a console that cannot show it, it becomes "?" like any other.
std::optional<std::string> in_code_page(std::string_view character, UINT code_page) {
  const std::wstring wide = win::widen(character);
  char bytes[16];
  BOOL lossy = FALSE;
  const int written = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                          bytes, sizeof bytes, nullptr, &lossy);
  if (written <= 0 || lossy) return std::nullopt;
  return std::string(bytes, static_cast<std::size_t>(written));
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(win::narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

void prepare_console_streams() {
  // Windows has no SIGPIPE: a write to a closed pipe already fails with an
  // error. The streams carry bytes both ways (UTF-8 messages of the stdio
  // transport, text console_safe has converted): the C runtime's text mode
  // must not add carriage returns or stop reading at a Ctrl+Z byte.
  for (FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
}

std::string console_encoding() {
  // A console shows its output code page; output redirected to a file or a
  // pipe is read back in the ANSI code page of the host.
  DWORD mode = 0;
  const UINT code_page = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ? GetConsoleOutputCP() : GetACP();
  return encoding_name(code_page == 0 ? kUtf8CodePage : code_page);
}

CharacterEncoder character_encoder(std::string_view encoding) {
  const UINT code_page = code_page_of(encoding);
  return [code_page](std::string& out, std::string_view character) {
    if (code_page == kUtf8CodePage) {
      out.append(character);
      return true;
    }
    auto converted = in_code_page(character, code_page);
    if (converted) out += *converted;
    return converted.has_value();
  };
}

}  // namespace tavrin::app
