#include "core/atomic_file.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporaryBehind) {
  TempDir dir;
  const fs::path file = dir.path() / "config.json";
  write_file(file, "a much longer old content");
  write_file_atomically(file, std::string("new\0bytes", 9));
  EXPECT_EQ(read_file(file), std::string("new\0bytes", 9));
  write_file_atomically(file, "");
  EXPECT_EQ(read_file(file), "");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFileTest, AFailedWriteKeepsTheTargetAndCleansUp) {
  TempDir dir;
  EXPECT_THROW(write_file_atomically(dir.path() / "missing" / "file", "x"), fs::filesystem_error);

  // The rename fails when the target is a non-empty directory.
  const fs::path target = dir.path() / "target";
  write_file(target / "inside", "kept");
  EXPECT_THROW(write_file_atomically(target, "x"), fs::filesystem_error);
  EXPECT_EQ(read_file(target / "inside"), "kept");
  EXPECT_EQ(entries(dir.path()), 1u);
}

}  // namespace
}  // namespace tavrin
