// The POSIX start of child processes: what a child's streams are when the
// caller leaves them unset, and a start that cannot be set up.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "child_processes.h"
#include "proc/spawn_posix.h"

namespace tavrin::proc::posix {
namespace {

using test_support::KillOnExit;

std::string stream_of(pid_t pid, int fd) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return error ? "(unreadable: " + error.message() + ")" : target.string();
}

TEST(SpawnTest, UnsetInputAndOutputAreTheNullDeviceAndErrorIsThisProgramsOwn) {
  const Argv args{"sleep", "300"};
  int error = 0;
  const pid_t pid = spawn({.args = args, .cwd = std::nullopt, .env = std::nullopt}, error);
  ASSERT_GT(pid, 0) << error;
  KillOnExit guard;
  guard.process(pid);
  // spawn returns once the program runs, its streams set.
  EXPECT_EQ(stream_of(pid, 0), "/dev/null");
  EXPECT_EQ(stream_of(pid, 1), "/dev/null");
  EXPECT_EQ(stream_of(pid, 2), stream_of(getpid(), 2));
  ::kill(pid, SIGKILL);
  wait_child(pid, std::nullopt);
}

TEST(SpawnTest, AStreamThatIsNoDescriptorFailsTheSetUp) {
  const Argv args{"true"};
  int error = 0;
  // One past the highest descriptor this process may have.
  const int beyond = static_cast<int>(sysconf(_SC_OPEN_MAX));
  try {
    const pid_t pid = spawn({.args = args, .cwd = std::nullopt, .env = std::nullopt, .out = beyond}, error);
    if (pid > 0) wait_child(pid, std::nullopt);
    ADD_FAILURE() << "started anyway: " << pid;
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code(), std::error_code(EBADF, std::generic_category()));
    EXPECT_EQ(std::string(failure.what()),
              "posix_spawn_file_actions_adddup2: " + std::error_code(EBADF, std::generic_category()).message());
  }
}

}  // namespace
}  // namespace tavrin::proc::posix
