#include "proc/search_path.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

#include "core/paths.h"
#include "core/platform.h"

namespace tavrin::proc {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

constexpr char kPathSeparator = kWindowsHost ? ';' : ':';

std::string path_value(const std::vector<fs::path>& dirs) {
  std::string value;
  for (const auto& dir : dirs) value += (value.empty() ? "" : std::string(1, kPathSeparator)) + path_to_utf8(dir);
  return value;
}

// A program file that runs: executable by its owner on POSIX.
fs::path search_program(const fs::path& dir, const std::string& name, bool runnable = true) {
  test_support::write_file(dir / name, "#!/bin/sh\n");
  fs::permissions(dir / name, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  return dir / name;
}

TEST(SearchPath, SplitsOnTheSystemsSeparatorAndSkipsEmptyEntries) {
  const std::string value = std::string("a") + kPathSeparator + kPathSeparator + "b c" + kPathSeparator;
  EXPECT_EQ(search_dirs(value), (std::vector<fs::path>{"a", "b c"}));
  EXPECT_TRUE(search_dirs("").empty());
}

TEST(SearchPath, TakesTheFirstDirectoryHoldingARunnableFile) {
  TempDir temp;
  const fs::path empty = temp.path() / "empty", dir = temp.path() / "dir", shadow = temp.path() / "shadow",
                 later = temp.path() / "later";
  for (const auto& each : {empty, dir, shadow, later}) fs::create_directories(each);
  fs::create_directories(dir / "tool");  // a directory of that name is no program
  search_program(later, "tool");
  search_program(later, "other");
  const std::string value = path_value({empty, temp.path() / "missing", dir, shadow, later});

  if constexpr (!kWindowsHost) {
    // A file nobody may run is passed over, as a shell passes it over.
    search_program(shadow, "tool", false);
    EXPECT_EQ(find_on_path("tool", value), later / "tool");
  }
  search_program(shadow, "tool");
  EXPECT_EQ(find_on_path("tool", value), shadow / "tool");
  EXPECT_EQ(find_on_path("other", value), later / "other");
  EXPECT_EQ(find_on_path("absent", value), std::nullopt);
  EXPECT_EQ(find_on_path("", value), std::nullopt);
}

}  // namespace
}  // namespace tavrin::proc
