/*
 * Runs real helper processes to check how ProcessTree starts, waits for, lists, kills and lets go
 * of a process and its children. Most tests pair a leader with a sleeping child whose id comes
 * back through the output file, then look at both through their own process handles. The leader's
 * mode decides whether it is still there when the tree is killed or closed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/errors.h"
#include "proc/process_tree.h"
#include "proc/wide_windows.h"
#include "windows_test_support.h"

namespace tavrin::proc {
namespace {

using namespace std::chrono_literals;

using testing::helper;

// A tree of helper_spawn and the helper_sleep it started; the child's id is
// what helper_spawn printed.
struct Started {
  ProcessTree tree;
  Pid child = 0;
};

// Polls for the printed id for about ten seconds and leaves child at 0 when none appears, so
// callers assert that it is positive before using it.
Started start_pair(const testing::TempDir& dir, const char* leader_mode) {
  const auto output = dir.path() / "tree.txt";
  auto tree = ProcessTree::start({helper("helper_spawn"), leader_mode, helper("helper_sleep")},
                                 {.output_file = output});
  Pid child = 0;
  testing::eventually([&] {
    child = std::atoll(testing::read_file(output).c_str());
    return child > 0;
  });
  return {std::move(tree), child};
}

// A missing pid gives a readable text instead of failing here, so the failed comparison in the
// caller says what went wrong.
std::string image_of(const std::vector<Victim>& victims, Pid pid) {
  const auto it = std::find_if(victims.begin(), victims.end(), [pid](const Victim& v) { return v.pid == pid; });
  return it == victims.end() ? "(not a victim)" : it->image;
}

TEST(WindowsProcessTree, KillEndsTheLeaderAndWhatItStarted) {
  testing::TempDir dir;
  auto [tree, child] = start_pair(dir, "wait");
  ASSERT_GT(child, 0);
  const auto members = tree.members();
  EXPECT_NE(std::find(members.begin(), members.end(), tree.pid()), members.end());
  EXPECT_NE(std::find(members.begin(), members.end(), child), members.end());

  const auto victims = tree.kill();
  EXPECT_EQ(image_of(victims, tree.pid()), "helper_spawn.exe");
  EXPECT_EQ(image_of(victims, child), "helper_sleep.exe");
  EXPECT_TRUE(testing::gone_within(tree.pid(), 10000));
  EXPECT_TRUE(testing::gone_within(child, 10000));
  // After the kill only the started process is reported, and it is gone.
  EXPECT_TRUE(tree.members().empty());
}

TEST(WindowsProcessTree, KillReachesAGrandchildWhoseParentExited) {
  testing::TempDir dir;
  auto [tree, child] = start_pair(dir, "exit");
  ASSERT_GT(child, 0);
  // Waiting first makes sure the leader has ended, so members and kill must find the child without
  // a living parent to lead to it.
  EXPECT_EQ(tree.wait(30s), 0);
  ASSERT_TRUE(testing::running(child));
  EXPECT_EQ(tree.members(), std::vector<Pid>{child});
  const auto victims = tree.kill();
  EXPECT_EQ(image_of(victims, child), "helper_sleep.exe");
  EXPECT_TRUE(testing::gone_within(child, 10000));
}

TEST(WindowsProcessTree, CloseAfterANormalEndLeavesTheBackgroundRunning) {
  testing::TempDir dir;
  auto [tree, child] = start_pair(dir, "exit");
  ASSERT_GT(child, 0);
  EXPECT_EQ(tree.wait(30s), 0);
  tree.close();
  // A second close must do no harm, and neither may the destructor of the moved-to tree below.
  tree.close();
  EXPECT_TRUE(testing::running(child));
  { ProcessTree gone = std::move(tree); }
  // Half a second is allowed for a delayed kill to show; the child must outlast it.
  EXPECT_FALSE(testing::gone_within(child, 500));
  // Closing the tree left the child alive, so the test has to end it itself.
  testing::terminate(child);
}

TEST(WindowsProcessTree, WaitTimesOutAndTheProcessGoesOn) {
  auto tree = ProcessTree::start({helper("helper_sleep")});
  // A timeout is reported by throwing and must leave the process alone; the kill below still finds
  // it as the one victim.
  EXPECT_THROW(tree.wait(500ms), TimeoutError);
  EXPECT_TRUE(testing::running(tree.pid()));
  EXPECT_EQ(tree.kill().size(), 1u);
  EXPECT_TRUE(testing::gone_within(tree.pid(), 10000));
}

TEST(WindowsProcessTree, ShellLineKeepsQuotesAndGivesTheExitCode) {
  testing::TempDir dir;
  const auto spaced = dir.path() / "dir with blank";
  std::filesystem::create_directories(spaced);
  std::filesystem::copy_file(testing::test_bin_dir() / "helper_output.exe", spaced / "helper_output.exe");
  const auto output = dir.path() / "shell.txt";
  // The path and "a b" both need their quotes to survive cmd.exe. The 7 comes from exit /b after
  // the helper has run, so it shows that the whole line was executed.
  const std::string line =
      "\"" + win::narrow((spaced / "helper_output.exe").native()) + "\" args \"a b\" & exit /b 7";
  auto tree = ProcessTree::start({line}, {.output_file = output, .shell = true});
  EXPECT_EQ(tree.wait(30s), 7);
  EXPECT_EQ(testing::read_file(output), "a b\n");
}

TEST(WindowsProcessTree, NothingATreePrintsReachesThisProgramsOutput) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16));
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  // The pipe stands in for this program's standard output, so anything a child inherits and writes
  // there can be counted.
  SetStdHandle(STD_OUTPUT_HANDLE, write_end);
  int code = -1;
  try {
    // "leak" and a line feed on standard output, nothing on standard error.
    code = ProcessTree::start({helper("helper_output"), "print", "6c65616b0a", "", "0"}).wait(30s);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
  // Restored before the checks, and the catch above makes sure this is reached after a failed
  // start; otherwise the test report itself would go into the pipe.
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(write_end);
  DWORD available = 0;
  // Peeking returns at once where a read could block. With the write end closed and nothing stored
  // the call may fail, and available then keeps its 0.
  PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
  CloseHandle(read_end);
  EXPECT_EQ(code, 0);  // its write succeeded: into the null device
  EXPECT_EQ(available, 0u);
}

TEST(WindowsProcessTree, StartFailureThrows) {
  // A failed start throws here, whereas run() puts the failure into its record.
  EXPECT_THROW(ProcessTree::start({"no-such-program-tavrin"}), std::system_error);
}

}  // namespace
}  // namespace tavrin::proc
