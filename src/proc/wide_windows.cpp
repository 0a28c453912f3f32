/*
 * Converts between UTF-8 and UTF-16 and turns Windows error codes into text or std::error_code.
 * Both conversions call the system function twice, first to measure, then to fill a string of that
 * length.
 */
#include "proc/wide_windows.h"

#include <windows.h>

#include <fmt/format.h>

namespace tavrin::proc::win {

std::wstring widen(std::string_view utf8) {
  // The system function rejects a zero length, so empty input returns early.
  if (utf8.empty()) return {};
  const auto size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  // Passing the size instead of -1 means no terminating null is needed or counted.
  const auto size = static_cast<int>(utf16.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer; LocalFree
  // releases it once narrow has copied the text.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return fmt::format("error {}", code);
  std::wstring_view message(buffer, length);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L' ' || message.back() == L'.'))
    message.remove_suffix(1);
  std::string text = narrow(message);
  LocalFree(buffer);
  return text;
}

std::error_code last_error() {
  // Call this right after the failure: later system calls may overwrite the thread's error code.
  return {static_cast<int>(GetLastError()), std::system_category()};
}

}  // namespace tavrin::proc::win
