#include "core/file_copy.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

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

std::vector<std::string> copied_names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

struct timespec mtime_of(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return info.st_mtim;
}

// The code of the filesystem_error a copy throws; none when it succeeds.
std::error_code failure_of(const fs::path& source, const fs::path& destination, const FileCopyOptions& options = {}) {
  try {
    copy_file_no_replace(source, destination, options);
  } catch (const fs::filesystem_error& failure) {
    return failure.code();
  }
  return {};
}

TEST(FileCopyTest, ACompleteCopyKeepsContentsModeAndModificationTime) {
  TempDir dir;
  const ScopedUmask umask(022);
  const fs::path source = dir.path() / "base" / "1Cv8.1CD";
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  write_file(source, bytes);
  ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
  const struct timespec past[2] = {{1'600'000'000, 123'456'789}, {1'500'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), past, 0), 0);

  fs::create_directories(dir.path() / "copy");
  const fs::path destination = dir.path() / "copy" / "1Cv8.1CD";
  const FileCopyOutcome outcome = copy_file_no_replace(source, destination);

  EXPECT_EQ(outcome.bytes, bytes.size());
  EXPECT_EQ(read_file(destination), bytes);
  EXPECT_EQ(mode_of(destination), 0640u);
  const struct timespec copied = mtime_of(destination);
  EXPECT_EQ(copied.tv_sec, past[1].tv_sec);
  EXPECT_EQ(copied.tv_nsec, past[1].tv_nsec);
  EXPECT_EQ(copied_names_in(dir.path() / "copy"), std::vector<std::string>{"1Cv8.1CD"});
}

TEST(FileCopyTest, NeverReplacesADestinationThereBeforeOrAppearingDuringTheCopy) {
  TempDir dir;
  const fs::path source = dir.path() / "source";
  write_file(source, "the source base");
  const fs::path destination = dir.path() / "copy" / "1Cv8.1CD";

  // There before: refused at once.
  write_file(destination, "an existing base");
  EXPECT_EQ(failure_of(source, destination), std::errc::file_exists);
  EXPECT_EQ(read_file(destination), "an existing base");
  EXPECT_EQ(copied_names_in(dir.path() / "copy"), std::vector<std::string>{"1Cv8.1CD"});

  // Appearing while the bytes were copied: the newcomer stays, the copy goes.
  fs::remove(destination);
  const FileCopyOptions racing{.before_place = [&] { write_file(destination, "another writer's base"); }};
  EXPECT_EQ(failure_of(source, destination, racing), std::errc::file_exists);
  EXPECT_EQ(read_file(destination), "another writer's base");
  EXPECT_EQ(copied_names_in(dir.path() / "copy"), std::vector<std::string>{"1Cv8.1CD"});
}

TEST(FileCopyTest, AMissingSourceOrDirectoryFailsWithTheSystemsErrorAndLeavesNothing) {
  TempDir dir;
  write_file(dir.path() / "source", "bytes");
  fs::create_directories(dir.path() / "copy");
  EXPECT_EQ(failure_of(dir.path() / "absent", dir.path() / "copy" / "1Cv8.1CD"), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(copied_names_in(dir.path() / "copy").empty());
  EXPECT_EQ(failure_of(dir.path() / "source", dir.path() / "missing" / "1Cv8.1CD"),
            std::errc::no_such_file_or_directory);
}

// A full file system: the destination directory is a tmpfs far smaller than
// the source, mounted in a private mount namespace of a child process (root
// only). The child reports what it saw through a pipe.
TEST(FileCopyTest, AFullFileSystemLeavesNeitherTheDestinationNorATemporary) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  const fs::path source = dir.path() / "1Cv8.1CD";
  write_file(source, std::string(2 * 1024 * 1024, 'x'));
  const fs::path small = dir.path() / "small";
  fs::create_directories(small);

  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    std::string report;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) {
      report = "skip";
    } else {
      report = failure_of(source, small / "1Cv8.1CD").message();
      for (const auto& name : copied_names_in(small)) report += " left:" + name;
    }
    [[maybe_unused]] const auto ignored = ::write(channel[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (report == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(report, std::make_error_code(std::errc::no_space_on_device).message());
}

}  // namespace
}  // namespace tavrin
