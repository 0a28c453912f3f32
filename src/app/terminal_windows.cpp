#include "app/terminal.h"

#include <windows.h>

#include "proc/wide_windows.h"

namespace tavrin::app {
namespace {

using proc::win::narrow;
using proc::win::widen;

HANDLE input() { return GetStdHandle(STD_INPUT_HANDLE); }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode);
}

// The console mode to put back if the operator interrupts a hidden prompt:
// the console outlives this process, and cmd.exe would be left without echo.
DWORD saved_mode = 0;
volatile LONG echo_is_off = 0;

BOOL WINAPI restore_echo(DWORD) {
  if (InterlockedCompareExchange(&echo_is_off, 0, 1) == 1) SetConsoleMode(input(), saved_mode);
  return FALSE;  // the default handler still ends the process
}

class EchoOff {
 public:
  EchoOff() {
    if (!GetConsoleMode(input(), &saved_mode)) return;
    SetConsoleCtrlHandler(restore_echo, TRUE);
    if (!SetConsoleMode(input(), (saved_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT)) {
      SetConsoleCtrlHandler(restore_echo, FALSE);
      return;
    }
    InterlockedExchange(&echo_is_off, 1);
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    if (InterlockedCompareExchange(&echo_is_off, 0, 1) == 1) SetConsoleMode(input(), saved_mode);
    SetConsoleCtrlHandler(restore_echo, FALSE);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
};

void write_prompt(std::string_view prompt) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (is_console(error)) {
    const auto wide = widen(prompt);
    WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  WriteFile(error, prompt.data(), static_cast<DWORD>(prompt.size()), &written, nullptr);
}

// One line typed at the console, read as UTF-16 so Cyrillic survives any code page.
std::optional<std::string> read_console_line() {
  std::wstring line;
  for (;;) {
    wchar_t ch = 0;
    DWORD count = 0;
    if (!ReadConsoleW(input(), &ch, 1, &count, nullptr) || count == 0) {
      if (line.empty()) return std::nullopt;
      break;
    }
    if (ch == L'\n') break;
    if (ch != L'\r') line += ch;
  }
  return narrow(line);
}

}  // namespace

bool stdin_is_terminal() { return is_console(input()); }
bool stderr_is_terminal() { return is_console(GetStdHandle(STD_ERROR_HANDLE)); }
bool stdout_is_terminal() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)); }

std::optional<std::string> read_stdin_line() {
  if (stdin_is_terminal()) return read_console_line();
  std::string line;
  bool any = false;
  for (;;) {
    char byte = 0;
    DWORD count = 0;
    if (!ReadFile(input(), &byte, 1, &count, nullptr) || count == 0) break;
    any = true;
    if (byte == '\n') break;
    line += byte;
  }
  if (!any) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> read_hidden_line(std::string_view prompt) {
  write_prompt(prompt);
  if (!stdin_is_terminal()) return read_stdin_line();
  std::optional<std::string> line;
  {
    EchoOff quiet;
    line = read_console_line();
  }
  write_prompt("\n");  // Enter was not echoed either
  return line;
}

std::optional<std::string> system_user_name() {
  wchar_t name[256 + 1] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetUserNameW(name, &size) || size <= 1) return std::nullopt;
  return narrow(std::wstring_view(name, size - 1));
}

}  // namespace tavrin::app
