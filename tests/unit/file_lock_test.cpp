#include "core/file_lock.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "posix_modes.h"
#include "temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::ScopedUmask;
using test_support::TempDir;

// Two holders in one process each open the file anew, as two processes do;
// the second must wait until the first lets go.
TEST(FileLockTest, ASecondHolderWaitsForTheFirst) {
  TempDir dir;
  const fs::path lock_file = dir.path() / "secrets.enc.lock";
  const ScopedUmask usual(022);
  auto first = std::make_unique<FileLock>(lock_file);
  EXPECT_EQ(mode_of(lock_file), 0600u);

  std::atomic<bool> second_held{false};
  std::thread second([&] {
    const FileLock lock(lock_file);
    second_held = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_held.load()) << "both held the lock at once";
  first.reset();
  second.join();
  EXPECT_TRUE(second_held.load());
}

TEST(FileLockTest, AFileThatCannotBeOpenedIsAnErrorWithTheSystemsCode) {
  TempDir dir;
  try {
    const FileLock lock(dir.path() / "missing" / "x.lock");
    FAIL() << "locked a file in a missing directory";
  } catch (const fs::filesystem_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
}  // namespace tavrin
