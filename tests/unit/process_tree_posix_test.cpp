// Process trees against real shells and their background programs on Linux.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "child_processes.h"
#include "core/errors.h"
#include "proc/process_tree.h"
#include "temp_dir.h"

namespace tavrin::proc {
namespace {

using namespace std::chrono_literals;

using test_support::eventually;
using test_support::KillOnExit;
using test_support::read_file;
using test_support::running;
using test_support::TempDir;

const std::set<std::string> kShells = {"dash", "sh", "bash"};

// The pid a shell command wrote into a file, once it is there.
Pid pid_written_to(const std::filesystem::path& file) {
  std::string text;
  eventually([&] {
    text = read_file(file.string());
    return text.find('\n') != std::string::npos;
  });
  return text.empty() ? -1 : std::stoll(text);
}

TEST(ProcessTreeTest, KillEndsTheShellAndWhatItStartedInTheBackground) {
  TempDir dir("tavrin-tree");
  KillOnExit guard;
  auto tree = ProcessTree::start({"/bin/sh", "-c", "sleep 300 & echo $! > background; wait"}, {.cwd = dir.path()});
  guard.group(tree.pid());
  const Pid background = pid_written_to(dir.path() / "background");
  ASSERT_GT(background, 0);
  EXPECT_EQ(getsid(static_cast<pid_t>(tree.pid())), tree.pid());
  // The shell's fork carries the shell's image until it has become sleep.
  ASSERT_TRUE(eventually([&] { return image_name(background) == "sleep"; }));
  ASSERT_EQ(tree.members().size(), 2u);

  const auto victims = tree.kill();
  ASSERT_EQ(victims.size(), 2u);
  const auto shell = std::find_if(victims.begin(), victims.end(), [&](const Victim& v) { return v.pid == tree.pid(); });
  const auto sleeper = std::find_if(victims.begin(), victims.end(), [&](const Victim& v) { return v.pid == background; });
  ASSERT_NE(shell, victims.end());
  ASSERT_NE(sleeper, victims.end());
  EXPECT_TRUE(kShells.contains(shell->image)) << shell->image;
  EXPECT_EQ(sleeper->image, "sleep");
  EXPECT_FALSE(running(tree.pid()));
  EXPECT_TRUE(eventually([&] { return !running(background); }));
  tree.close();  // after kill, and again: nothing happens
}

// A process that left the session (setsid) and one a double fork orphaned
// are out of the group; the kill still finds them below the started process.
TEST(ProcessTreeTest, KillEndsWhatLeftTheSessionAndWhatADoubleForkOrphaned) {
  TempDir dir("tavrin-tree");
  KillOnExit guard;
  auto tree = ProcessTree::start(
      {"/bin/sh", "-c",
       "setsid sleep 300 & echo $! > left; sh -c 'sleep 301 & echo $! > orphan'; sleep 302"},
      {.cwd = dir.path()});
  guard.group(tree.pid());
  const Pid left = pid_written_to(dir.path() / "left");
  const Pid orphan = pid_written_to(dir.path() / "orphan");
  guard.process(left);
  guard.process(orphan);
  ASSERT_TRUE(eventually([&] { return image_name(left) == "sleep" && getsid(static_cast<pid_t>(left)) == left; }));
  ASSERT_TRUE(eventually([&] { return image_name(orphan) == "sleep"; }));

  const auto victims = tree.kill();
  for (const Pid pid : {left, orphan}) {
    EXPECT_TRUE(std::any_of(victims.begin(), victims.end(), [&](const Victim& v) { return v.pid == pid; })) << pid;
    EXPECT_TRUE(eventually([&] { return !running(pid); })) << pid << " survived";
  }
}

TEST(ProcessTreeTest, TheStoreKeyAndTheHttpTokenStayHome) {
  TempDir dir("tavrin-tree");
  ::setenv("MCP_TAVRIN_KEY", "store-key", 1);
  ::setenv("MCP_TAVRIN_HTTP_TOKEN", "http-token", 1);
  auto tree = ProcessTree::start({"/bin/sh", "-c", "echo \"${MCP_TAVRIN_KEY:-none} ${MCP_TAVRIN_HTTP_TOKEN:-none}\""},
                                 {.output_file = dir.path() / "out"});
  EXPECT_EQ(tree.wait(30s), 0);
  ::unsetenv("MCP_TAVRIN_KEY");
  ::unsetenv("MCP_TAVRIN_HTTP_TOKEN");
  EXPECT_EQ(read_file((dir.path() / "out").string()), "none none\n");
}

TEST(ProcessTreeTest, ABackgroundServerOutlivesACommandThatFinishedNormally) {
  TempDir dir("tavrin-tree");
  const auto output = dir.path() / "out.log";
  std::ofstream(output) << "before\n";
  KillOnExit guard;
  auto tree = ProcessTree::start({"sleep 300 & echo $!; echo done >&2; exit 0"},
                                 {.output_file = output, .shell = true});
  guard.group(tree.pid());
  EXPECT_EQ(tree.wait(30s), 0);
  tree.close();

  const auto lines = read_file(output.string());
  ASSERT_TRUE(lines.starts_with("before\n")) << lines;
  const Pid server = std::stoll(lines.substr(7));
  EXPECT_TRUE(lines.ends_with("\ndone\n")) << lines;
  EXPECT_TRUE(running(server));
  // The leader is gone; pgrep still finds the server in its group.
  EXPECT_EQ(tree.members(), std::vector<Pid>{server});
  EXPECT_EQ(tree.wait(), 0);  // asked again, the same answer
}

TEST(ProcessTreeTest, AWaitThatRunsOutOfTimeLeavesTheProcessRunning) {
  KillOnExit guard;
  auto tree = ProcessTree::start({"sleep", "300"});
  guard.group(tree.pid());
  try {
    tree.wait(200ms);
    ADD_FAILURE() << "no timeout";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), "process " + std::to_string(tree.pid()) + " still running after 0.2s");
  }
  EXPECT_TRUE(running(tree.pid()));
  EXPECT_EQ(tree.members(), std::vector<Pid>{tree.pid()});

  const auto victims = tree.kill();
  ASSERT_EQ(victims.size(), 1u);
  EXPECT_EQ(victims[0].pid, tree.pid());
  EXPECT_EQ(victims[0].image, "sleep");
  EXPECT_FALSE(running(tree.pid()));
  EXPECT_EQ(tree.wait(0s), -9);
}

TEST(ProcessTreeTest, ExitCodesAndStartOptions) {
  TempDir dir("tavrin-tree");
  EXPECT_EQ(ProcessTree::start({"/bin/sh", "-c", "exit 7"}).wait(), 7);
  EXPECT_EQ(ProcessTree::start({"pwd"}, {.cwd = dir.path(), .output_file = dir.path() / "pwd.log"}).wait(), 0);
  EXPECT_EQ(read_file((dir.path() / "pwd.log").string()), dir.path().string() + "\n");
  EXPECT_EQ(ProcessTree::start({"/bin/sh", "-c", "echo \"$TAVRIN_PROBE\" > env.log"},
                               {.cwd = dir.path(), .env = Environment{{"TAVRIN_PROBE", "значение"}}})
                .wait(),
            0);
  EXPECT_EQ(read_file((dir.path() / "env.log").string()), "значение\n");

  // Without a session of its own the child stays in this program's session.
  auto same_session = ProcessTree::start({"sleep", "300"}, {.new_session = false});
  KillOnExit guard;
  guard.process(same_session.pid());
  EXPECT_EQ(getsid(static_cast<pid_t>(same_session.pid())), getsid(0));
  EXPECT_EQ(same_session.kill().size(), 1u);
  EXPECT_FALSE(running(same_session.pid()));

  EXPECT_THROW(ProcessTree::start({"/nonexistent/tavrin-program"}), std::system_error);
}

// This program's standard output replaced by a pipe for as long as it lives;
// `taken` gives what reached the pipe, once every writer is gone.
class StdoutIntoPipe {
 public:
  StdoutIntoPipe() {
    std::fflush(stdout);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read_end_ = ends[0];
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
  }
  StdoutIntoPipe(const StdoutIntoPipe&) = delete;
  StdoutIntoPipe& operator=(const StdoutIntoPipe&) = delete;
  ~StdoutIntoPipe() {
    restore();
    close(read_end_);
  }

  std::string taken() {
    restore();
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(read_end_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
  }
  int read_end_ = -1;
  int saved_ = -1;
};

TEST(ProcessTreeTest, NothingATreePrintsReachesThisProgramsOutput) {
  TempDir dir("tavrin-tree");
  StdoutIntoPipe pipe;
  // The shell prints, and so does a program it starts.
  auto tree = ProcessTree::start({"echo from-shell; /bin/sh -c 'echo from-child'; cat; echo done > done"},
                                 {.cwd = dir.path(), .shell = true});
  const int code = tree.wait(30s);
  const std::string leaked = pipe.taken();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(dir.path() / "done"), "done\n");  // it ran to its end, reading nothing
  EXPECT_EQ(leaked, "");
}

TEST(ProcessTreeTest, OutputAndErrorIntoFilesOfTheirOwn) {
  TempDir dir("tavrin-tree");
  auto tree = ProcessTree::start({"echo out; echo err >&2"}, {.output_file = dir.path() / "out",
                                                              .error_file = dir.path() / "err", .shell = true});
  EXPECT_EQ(tree.wait(30s), 0);
  EXPECT_EQ(read_file(dir.path() / "out"), "out\n");
  EXPECT_EQ(read_file(dir.path() / "err"), "err\n");
}

TEST(ProcessTreeTest, CapturedRunKeepsEachStreamsTailAndLeavesABackgroundProgramRunning) {
  KillOnExit guard;
  const auto run = run_captured({"/bin/sh", "-c", "printf 0123456789; printf abc >&2"}, {.timeout = 30s, .tail_bytes = 4});
  ASSERT_EQ(run.outcome, CapturedRun::Outcome::finished);
  EXPECT_EQ(run.returncode, 0);
  EXPECT_EQ(run.out, "6789");
  EXPECT_EQ(run.err, "abc");
  EXPECT_TRUE(run.killed.empty());

  const auto full = run_captured({"/bin/sh", "-c", "sleep 300 & echo $!"}, {.timeout = 30s});
  ASSERT_EQ(full.outcome, CapturedRun::Outcome::finished);
  const Pid background = std::stoll(full.out);
  guard.process(background);
  EXPECT_TRUE(running(background));  // a normal end kills nothing

  EXPECT_EQ(run_captured({"/nonexistent/tavrin-program"}, {}).outcome, CapturedRun::Outcome::not_found);
}

TEST(ProcessTreeTest, VictimsTextNamesEachProcess) {
  EXPECT_EQ(victims_text({{12, "1cv8"}, {13, ""}}), "1cv8 (pid 12), ? (pid 13)");
  EXPECT_EQ(victims_text({}), "");
}

TEST(ProcessTreeTest, ImageNameOfLiveAndMissingProcesses) {
  EXPECT_EQ(image_name(getpid()), std::filesystem::read_symlink("/proc/self/exe").filename());
  EXPECT_EQ(image_name(0), "");
  EXPECT_EQ(image_name(-1), "");
  EXPECT_EQ(image_name(999'999'999), "");
}

}  // namespace
}  // namespace tavrin::proc
