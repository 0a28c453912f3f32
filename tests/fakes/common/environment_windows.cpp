// The Windows doubles read their command line and environment as UTF-16,
// as the platform's programs do: the ANSI forms would lose every Cyrillic
// path the program under test passes.
#include <windows.h>

#include <shellapi.h>

#include "common/environment.h"

namespace fake {
namespace {

std::string utf8_of(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<std::size_t>(length - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  return text;
}

std::wstring wide_of(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length - 1 : 0), L'\0');
  if (length > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
  return wide;
}

}  // namespace

std::vector<std::string> arguments_of(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_of(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> env_value(const char* name) {
  const std::wstring wide_name = wide_of(name);
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (length <= 1) return std::nullopt;
  std::wstring value(length, L'\0');
  GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
  value.resize(length - 1);
  return utf8_of(value.c_str());
}

std::vector<std::string> environment_lines() {
  std::vector<std::string> lines;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return lines;
  // NAME=value strings one after another, the block ended by an empty one;
  // the entries that start with '=' are the shell's drive directories.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1)
    if (*entry != L'=') lines.push_back(utf8_of(entry));
  FreeEnvironmentStringsW(block);
  return lines;
}

long current_pid() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace fake
