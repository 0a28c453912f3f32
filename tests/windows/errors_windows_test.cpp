#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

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
  EXPECT_EQ(code.category(), std::system_category());
  EXPECT_EQ(code, windows_error_code(static_cast<unsigned long>(code.value())));
  try {
    throw_file_error("cannot open", "file.txt", code);
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), code);
  }
}

}  // namespace
}  // namespace tavrin
