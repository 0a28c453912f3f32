/*
 * Checks copy_file_no_replace on real files in a temporary directory: what a good copy carries
 * over, and which error comes back when the destination exists or the source does not. The helpers
 * write and list files, read the last write time and turn a thrown filesystem_error into its code
 * for comparing with std::errc. Both tests also list the destination directory, so a leftover
 * temporary file there would fail them.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_copy.h"
#include "windows_test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using proc::testing::read_file;
using proc::testing::TempDir;

void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Directory order is unspecified, so the tests compare the result only with a single name or with
// none.
std::vector<std::wstring> names_in(const fs::path& dir) {
  std::vector<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().wstring());
  return names;
}

// A failed query leaves the zeroed time, which cannot equal the nonzero one the test sets.
FILETIME last_write(const fs::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data);
  return data.ftLastWriteTime;
}

// An empty code means the copy succeeded; an exception of another type passes through and fails
// the test.
std::error_code failure_of(const fs::path& source, const fs::path& destination, const FileCopyOptions& options = {}) {
  try {
    copy_file_no_replace(source, destination, options);
  } catch (const fs::filesystem_error& failure) {
    return failure.code();
  }
  return {};
}

TEST(FileCopyWindowsTest, CopiesContentsAndTheTimeOfTheLastWriteWithNothingElseLeft) {
  TempDir dir;
  const fs::path source = dir.path() / "base" / "1Cv8.1CD";
  std::string bytes(1024 * 1024 + 3, '\0');
  // The pattern repeats every 253 bytes, out of step with power-of-two blocks: byte 4096 holds 48
  // where byte 0 holds 0, so a misplaced block would show.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 253);
  write_file(source, bytes);
  // A time stamp far in the past, so a copy that took "now" would show.
  const HANDLE handle = CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  FILETIME past{};
  past.dwHighDateTime = 0x01D00000;
  ASSERT_TRUE(SetFileTime(handle, nullptr, nullptr, &past));
  CloseHandle(handle);

  fs::create_directories(dir.path() / "copy");
  const fs::path destination = dir.path() / "copy" / "1Cv8.1CD";
  EXPECT_EQ(copy_file_no_replace(source, destination).bytes, bytes.size());
  EXPECT_EQ(read_file(destination), bytes);
  const FILETIME copied = last_write(destination);
  EXPECT_EQ(CompareFileTime(&past, &copied), 0);
  EXPECT_EQ(names_in(dir.path() / "copy"), std::vector<std::wstring>{L"1Cv8.1CD"});
}

TEST(FileCopyWindowsTest, NeverReplacesADestinationThereBeforeOrAppearingDuringTheCopy) {
  TempDir dir;
  const fs::path source = dir.path() / "source";
  write_file(source, "the source base");
  const fs::path destination = dir.path() / "copy" / "1Cv8.1CD";

  write_file(destination, "an existing base");
  EXPECT_EQ(failure_of(source, destination), std::errc::file_exists);
  EXPECT_EQ(read_file(destination), "an existing base");

  // With the old file gone, file_exists can only come from the one the hook writes during the
  // call.
  fs::remove(destination);
  const FileCopyOptions racing{.before_place = [&] { write_file(destination, "another writer's base"); }};
  EXPECT_EQ(failure_of(source, destination, racing), std::errc::file_exists);
  EXPECT_EQ(read_file(destination), "another writer's base");
  EXPECT_EQ(names_in(dir.path() / "copy"), std::vector<std::wstring>{L"1Cv8.1CD"});

  // A missing source fails and leaves nothing behind either.
  fs::remove(destination);
  EXPECT_TRUE(failure_of(dir.path() / "absent", destination));
  EXPECT_TRUE(names_in(dir.path() / "copy").empty());
}

}  // namespace
}  // namespace tavrin
