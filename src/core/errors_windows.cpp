#include <windows.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/wide_windows.h"

namespace tavrin {
namespace {

// The system's text for a Win32 code in UTF-8. The standard library's own
// category asks for the text in the ANSI code page, which on a Russian host
// is code page 1251: bytes that are no UTF-8 and would break every message
// and result they reach. Comparisons with std::errc still hold, through the
// standard category's mapping.
class WindowsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }

  std::string message(int code) const override {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return fmt::format("error {}", static_cast<unsigned long>(code));
    std::wstring_view text(buffer, length);
    // Without the closing full stop and line break, so it reads inside a sentence.
    while (!text.empty() && std::wstring_view(L"\r\n .").find(text.back()) != std::wstring_view::npos)
      text.remove_suffix(1);
    std::string utf8 = win::narrow(text);
    LocalFree(buffer);
    return utf8;
  }
};

const WindowsCategory kWindowsCategory;

}  // namespace

std::error_code windows_error_code(unsigned long code) { return {static_cast<int>(code), kWindowsCategory}; }

std::error_code last_os_error() { return windows_error_code(GetLastError()); }

std::string os_error_text(std::error_code code) {
  if (code.category() == std::system_category()) return windows_error_code(static_cast<unsigned long>(code.value())).message();
  return code.message();
}

}  // namespace tavrin
