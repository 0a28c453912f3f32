#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/utf8.h"

namespace tavrin {
namespace {

// The code a failed call leaves behind, not errno, and in the category that
// knows Windows codes, so a later comparison with a Win32 code holds.
TEST(ErrorsWindowsTest, LastOsErrorReadsGetLastError) {
  const bool opened = CreateFileW(L"Z:\\no\\such\\dir\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr) != INVALID_HANDLE_VALUE;
  ASSERT_FALSE(opened);
  const auto code = last_os_error();
  EXPECT_TRUE(code.value() == ERROR_PATH_NOT_FOUND || code.value() == ERROR_FILE_NOT_FOUND) << code.value();
  EXPECT_EQ(code.category(), windows_error_code(ERROR_SUCCESS).category());
  EXPECT_EQ(code, windows_error_code(static_cast<unsigned long>(code.value())));
  EXPECT_EQ(code, std::errc::no_such_file_or_directory);
  try {
    throw_file_error("cannot open", "file.txt", code);
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), code);
  }
}

// The system's text reaches messages, logs and results, all UTF-8: on a
// Russian host (code page 1251) too, where the standard library's own text
// for a Windows code is not.
TEST(ErrorsWindowsTest, SystemTextIsUtf8WithoutTheClosingStop) {
  for (const DWORD error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string text = windows_error_code(error).message();
    EXPECT_FALSE(text.empty()) << error;
    EXPECT_FALSE(utf8::first_invalid(text)) << error << ": " << text;
    EXPECT_FALSE(text.ends_with('.') || text.ends_with('\n')) << text;
    try {
      throw_file_error("cannot open", "file.txt", windows_error_code(error));
    } catch (const std::filesystem::filesystem_error& failure) {
      EXPECT_FALSE(utf8::first_invalid(failure.what())) << failure.what();
      EXPECT_NE(std::string_view(failure.what()).find(text), std::string_view::npos) << failure.what();
    }
  }
}

}  // namespace
}  // namespace tavrin
