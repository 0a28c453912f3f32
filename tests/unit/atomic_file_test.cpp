#include "core/atomic_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "posix_modes.h"
#include "temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_file;
using test_support::ScopedUmask;
using test_support::TempDir;
using test_support::write_file;

std::size_t entry_count(const fs::path& dir) {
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
  EXPECT_EQ(entry_count(dir.path()), 1u);
}

TEST(AtomicFileTest, AFailedWriteKeepsTheTargetCleansUpAndCarriesTheSystemError) {
  TempDir dir;
  try {
    write_file_atomically(dir.path() / "missing" / "file", "x");
    FAIL() << "no error for a missing directory";
  } catch (const fs::filesystem_error& failure) {
    EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(failure.path1(), dir.path() / "missing" / "file");
  }

  // The rename fails when the target is a non-empty directory.
  const fs::path target = dir.path() / "target";
  write_file(target / "inside", "kept");
  EXPECT_THROW(write_file_atomically(target, "x"), fs::filesystem_error);
  EXPECT_EQ(read_file(target / "inside"), "kept");

  // So does a hook that throws: the old file stays, the temporary goes.
  const fs::path file = dir.path() / "file";
  write_file(file, "old");
  const AtomicWriteOptions throwing{.before_rename = [] { throw std::runtime_error("stop"); }};
  EXPECT_THROW(write_file_atomically(file, "new", throwing), std::runtime_error);
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(entry_count(dir.path()), 2u);
}

// A process killed after the new bytes are written but before the rename
// leaves the target exactly as it was, and the temporary it left behind does
// not stand in the way of the next write.
TEST(AtomicFileTest, AWriterKilledBeforeTheRenameLeavesTheOldFileWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "secrets.enc";
  const std::string old_content(100000, 'o');
  write_file(file, old_content);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const AtomicWriteOptions killed{.before_rename = [] { ::raise(SIGKILL); }};
    try {
      write_file_atomically(file, std::string(4 << 20, 'n'), killed);
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed at the hook";

  EXPECT_EQ(read_file(file), old_content);
  EXPECT_EQ(entry_count(dir.path()), 2u) << "the killed writer's temporary file is expected to stay";
  write_file_atomically(file, "next");
  EXPECT_EQ(read_file(file), "next");
}

struct ModeCase {
  const char* what;
  std::optional<mode_t> existing;  // none: the file is new
  FileAccess access;
  mode_t umask;
  mode_t expected;
};

TEST(AtomicFileTest, KeepsTheReplacedFilesModeAndGivesNewFilesTheChosenOne) {
  const ModeCase cases[] = {
      {"owner-only file stays owner-only", 0600, FileAccess::usual, 022, 0600},
      {"group-readable file stays so", 0640, FileAccess::usual, 022, 0640},
      {"wider than the umask allows is kept", 0666, FileAccess::usual, 077, 0666},
      {"new file follows the umask", std::nullopt, FileAccess::usual, 022, 0644},
      {"new file under a narrow umask", std::nullopt, FileAccess::usual, 027, 0640},
      {"new owner-only file", std::nullopt, FileAccess::owner_only, 022, 0600},
      {"new owner-only file whatever the umask", std::nullopt, FileAccess::owner_only, 0277, 0600},
      {"owner-only narrows a readable file", 0644, FileAccess::owner_only, 022, 0600},
      {"owner-only keeps a read-only file read-only", 0400, FileAccess::owner_only, 022, 0400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir.path() / "file";
    if (c.existing) {
      write_file(file, "old");
      ASSERT_EQ(::chmod(file.c_str(), *c.existing), 0);
    }
    const ScopedUmask mask(c.umask);
    write_file_atomically(file, "new", {.access = c.access});
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(mode_of(file), c.expected) << std::oct << mode_of(file);
  }
}

TEST(AtomicFileTest, KeepsTheReplacedFilesOwnerWhereThisProcessMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const fs::path file = dir.path() / "file";
  write_file(file, "old");
  ASSERT_EQ(::chown(file.c_str(), 4321, 4322), 0);
  write_file_atomically(file, "new", {.access = FileAccess::owner_only});
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 4321u);
  EXPECT_EQ(info.st_gid, 4322u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tavrin
