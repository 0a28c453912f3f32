// The process layer against real processes, sockets and /proc on Linux.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_processes.h"
#include "proc/process.h"
#include "proc/process_detail.h"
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

std::vector<std::string> record_keys(const nlohmann::ordered_json& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

// The peak resident size of this process so far, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

TEST(RunTest, KeepsTheLastCharactersOfTheTrimmedOutput) {
  // 10,000 characters of one and two bytes, between blank lines.
  const auto record = run({"/usr/bin/python3", "-c",
                           "import sys\n"
                           "sys.stdout.write('\\n  ' + ''.join('абв0123456789'[i % 13] for i in range(10000)) + '  \\n')"});
  const char* alphabet[] = {"а", "б", "в", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
  std::string expected;
  for (int i = 6000; i < 10000; ++i) expected += alphabet[i % 13];
  EXPECT_EQ(record_keys(record), (std::vector<std::string>{"executed", "command", "returncode", "success", "output"}));
  EXPECT_EQ(record["returncode"], 0);
  EXPECT_EQ(record["success"], true);
  EXPECT_EQ(record["output"].get<std::string>(), expected);
}

TEST(RunTest, OutcomesOfOrdinaryPrograms) {
  struct Case {
    Argv args;
    int returncode;
    std::string output;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "echo err >&2; echo out"}, 0, "out\nerr"},  // output first, then error
      {{"/bin/sh", "-c", "echo failed; exit 3"}, 3, "failed"},
      {{"/bin/sh", "-c", "kill -9 $$"}, -9, ""},
      {{"printf", "\\317\\360\\350\\342\\345\\362, \\354\\350\\360"}, 0, "Привет, мир"},  // code page 1251
      {{"cat"}, 0, ""},  // its input is the null device, not the test's
  };
  for (const auto& c : cases) {
    const auto record = run(c.args, {.timeout = 30s});
    EXPECT_EQ(record["command"], display(c.args));
    EXPECT_EQ(record["returncode"], c.returncode) << display(c.args);
    EXPECT_EQ(record["success"], c.returncode == 0) << display(c.args);
    EXPECT_EQ(record["output"], c.output) << display(c.args);
  }
}

TEST(RunTest, UsesTheGivenDirectoryAndEnvironment) {
  TempDir dir("tavrin-run");
  const auto record =
      run({"/bin/sh", "-c", "pwd; echo \"$TAVRIN_PROBE ${HOME-no-home}\""},
          {.cwd = dir.path(), .env = Environment{{"TAVRIN_PROBE", "тест значение"}}});
  EXPECT_EQ(record["output"], dir.path().string() + "\nтест значение no-home");
}

TEST(RunTest, AMissingProgramGivesTheSystemsText) {
  for (const std::string program : {"/nonexistent/tavrin-no-such-program", "tavrin-no-such-program"}) {
    const auto record = run({program, "--version"});
    EXPECT_EQ(record_keys(record), (std::vector<std::string>{"executed", "command", "success", "error"}));
    EXPECT_EQ(record["executed"], true);
    EXPECT_EQ(record["success"], false);
    EXPECT_EQ(record["error"], "No such file or directory");
  }
}

TEST(RunTest, AMissingDirectoryIsAFileError) {
  EXPECT_THROW(run({"/bin/true"}, {.cwd = "/nonexistent/tavrin-dir"}), std::filesystem::filesystem_error);
}

TEST(RunTest, APassedLimitEndsTheProgram) {
  struct Case {
    std::chrono::duration<double> timeout;
    const char* error;
  };
  for (const auto& c : {Case{2s, "timed out after 2s"}, Case{500ms, "timed out after 0.5s"}}) {
    TempDir dir("tavrin-run");
    // The shell records its pid and then becomes sleep, so the test can see it end.
    const auto record = run({"/bin/sh", "-c", "echo $$ > pid; exec sleep 10"}, {.cwd = dir.path(), .timeout = c.timeout});
    EXPECT_EQ(record_keys(record), (std::vector<std::string>{"executed", "command", "success", "error"}));
    EXPECT_EQ(record["success"], false);
    EXPECT_EQ(record["error"], c.error);
    const auto pid = std::stoll(read_file((dir.path() / "pid").string()));
    EXPECT_FALSE(running(pid));
  }
}

TEST(RunTest, ABackgroundProcessHoldingTheOutputDoesNotKeepTheRunWaiting) {
  KillOnExit guard;
  const auto record = run({"/bin/sh", "-c", "sleep 60 & echo $!"}, {.timeout = 30s});
  ASSERT_EQ(record["success"], true) << record.dump();
  const auto background = std::stoll(record["output"].get<std::string>());
  guard.process(background);
  EXPECT_TRUE(running(background));
}

TEST(RunTest, ADryRunStartsNothing) {
  TempDir dir("tavrin-run");
  const auto marker = dir.path() / "started";
  const Argv args{"/bin/sh", "-c", "touch " + marker.string()};
  const auto record = run(args, {.cwd = dir.path(), .execute = false});
  EXPECT_EQ(record, (nlohmann::ordered_json{{"executed", false}, {"command", display(args)}, {"cwd", dir.path().string()}}));
  EXPECT_EQ(record_keys(run(args, {.execute = false})), (std::vector<std::string>{"executed", "command", "cwd"}));
  EXPECT_TRUE(run(args, {.execute = false})["cwd"].is_null());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunTest, AProgramThatIgnoresBrokenPipesDoesNotPassThatOn) {
  // This program ignores SIGPIPE (the console and the server do); `yes | head`
  // in a child must still end quietly instead of reporting a broken pipe.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  sigaction(SIGPIPE, &ignore, &previous);
  const auto record = run({"/bin/sh", "-c", "yes | head -n 1"}, {.timeout = 30s});
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(record["output"], "y");
}

TEST(RunTest, NoDescriptorButTheStreamsReachesTheChild) {
  // A descriptor opened without close-on-exec, as a library may leave one
  // (a listening socket would keep its port busy in a detached server).
  const int leaked = dup2(STDIN_FILENO, 200);
  ASSERT_EQ(leaked, 200);
  TempDir dir("tavrin-fds");
  const std::string probe = "[ -e /proc/self/fd/200 ] && echo leaked || echo clean";
  const auto record = run({"/bin/sh", "-c", probe});
  const auto log = dir.path() / "out.log";
  spawn_detached({probe}, {.log_file = log, .shell = true});
  const bool logged = eventually([&] { return !read_file(log.string()).empty(); });
  close(leaked);
  EXPECT_EQ(record["output"], "clean");
  EXPECT_TRUE(logged);
  EXPECT_EQ(read_file(log.string()), "clean\n");
}

TEST(RunTest, AGigabyteOfOutputCostsAFixedAmountOfMemory) {
  const long before = peak_rss_kib();
  const auto record =
      run({"/bin/sh", "-c", "head -c 1000000000 /dev/zero | tr '\\0' a; head -c 300000000 /dev/zero | tr '\\0' ' ' >&2"},
          {.timeout = 300s});
  const long after = peak_rss_kib();
  ASSERT_EQ(record["success"], true) << record.dump().substr(0, 200);
  EXPECT_EQ(record["output"], std::string(4000, 'a'));
  EXPECT_LT(after - before, 64 * 1024) << "peak resident size grew from " << before << " KiB to " << after << " KiB";
}

TEST(SpawnDetachedTest, TheChildOutlivesItsStarterInASessionOfItsOwn) {
  TempDir dir("tavrin-detached");
  const auto log = dir.path() / "logs" / "server.out.log";
  std::filesystem::create_directories(log.parent_path());
  std::ofstream(log) << "earlier run\n";

  // A short-lived process starts it and ends.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t starter = fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    close(pipe_ends[0]);
    Pid child = -1;
    try {
      child = spawn_detached({"/bin/sh", "-c", "echo \"started in $(pwd)\"; echo to-error >&2; exec sleep 60"},
                             {.cwd = dir.path(), .log_file = log});
    } catch (...) {
    }
    const auto written = write(pipe_ends[1], &child, sizeof child);
    _exit(written == sizeof child ? 0 : 1);
  }
  close(pipe_ends[1]);
  Pid child = -1;
  ASSERT_EQ(read(pipe_ends[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(starter, &status, 0);
  ASSERT_GT(child, 0);
  KillOnExit guard;
  guard.process(child);

  EXPECT_TRUE(eventually([&] { return read_file(log.string()).find("to-error") != std::string::npos; }));
  EXPECT_TRUE(running(child));
  EXPECT_TRUE(pid_alive(child));
  EXPECT_EQ(getsid(static_cast<pid_t>(child)), child);
  EXPECT_EQ(read_file(log.string()), "earlier run\nstarted in " + dir.path().string() + "\nto-error\n");
}

TEST(SpawnDetachedTest, ShellFormAndEnvironmentAndCreatedLogDirectory) {
  TempDir dir("tavrin-detached");
  const auto log = dir.path() / "new" / "dir" / "out.log";
  const Pid pid = spawn_detached({"echo \"$TAVRIN_PROBE\" $((40+2))"},
                                 {.log_file = log, .env = Environment{{"TAVRIN_PROBE", "a \"quoted\" value"}}, .shell = true});
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(eventually([&] { return read_file(log.string()) == "a \"quoted\" value 42\n"; })) << read_file(log.string());
  // Nobody waits for it here, yet it does not linger as a zombie.
  EXPECT_TRUE(eventually([&] { return !pid_alive(pid); }));
}

TEST(SpawnDetachedTest, AFailureToStartIsAFileError) {
  TempDir dir("tavrin-detached");
  EXPECT_THROW(spawn_detached({"/nonexistent/tavrin-server"}, {.log_file = dir.path() / "out.log"}),
               std::filesystem::filesystem_error);
  EXPECT_THROW(spawn_detached({"/bin/true"}, {.cwd = dir.path() / "missing", .log_file = dir.path() / "out.log"}),
               std::filesystem::filesystem_error);
}

TEST(LivenessTest, AliveAndEnding) {
  EXPECT_FALSE(pid_alive(0));
  EXPECT_FALSE(pid_alive(-1));
  EXPECT_FALSE(pid_alive(-getpid()));
  EXPECT_TRUE(pid_alive(getpid()));
  EXPECT_TRUE(pid_alive(1));
  EXPECT_FALSE(kill_pid(0));
  EXPECT_FALSE(kill_pid(-1));

  TempDir dir("tavrin-kill");
  KillOnExit guard;
  const Pid sleeper = spawn_detached({"sleep", "60"}, {.log_file = dir.path() / "out.log"});
  guard.process(sleeper);
  EXPECT_TRUE(pid_alive(sleeper));
  EXPECT_TRUE(kill_pid(sleeper));
  EXPECT_TRUE(eventually([&] { return !pid_alive(sleeper); }));
  EXPECT_FALSE(kill_pid(sleeper));
}

TEST(LivenessTest, StartedAtIsTheWallClockTimeTheProcessBegan) {
  TempDir dir("tavrin-started");
  KillOnExit guard;
  // A name with blanks and parentheses: the fields of /proc/<pid>/stat are
  // counted after the last ")".
  const auto named = dir.path() / "sl) (eep";
  std::filesystem::copy_file("/bin/sleep", named);
  const auto before = std::chrono::system_clock::now();
  const Pid sleeper = spawn_detached({named.string(), "60"}, {.log_file = dir.path() / "out.log"});
  guard.process(sleeper);
  const auto after = std::chrono::system_clock::now();

  const auto started = started_at(sleeper);
  ASSERT_TRUE(started.has_value());
  // Derived from the boot time, which the system gives to the second.
  EXPECT_GE(*started, before - 2s);
  EXPECT_LE(*started, after + 2s);
  const auto self = started_at(getpid());
  ASSERT_TRUE(self.has_value());
  EXPECT_LE(*self, *started + 1s);

  EXPECT_FALSE(started_at(0).has_value());
  ASSERT_TRUE(kill_pid(sleeper));
  ASSERT_TRUE(eventually([&] { return !started_at(sleeper).has_value(); }));
}

TEST(ProcessTableTest, ParentTableAndDescendantsOfARealLauncher) {
  // The launcher's name holds blanks and parentheses, as /proc/<pid>/stat may show.
  TempDir dir("tavrin-table");
  const auto launcher_copy = dir.path() / "la) (uncher";
  std::filesystem::copy_file("/bin/sh", launcher_copy);
  KillOnExit guard;
  auto tree = ProcessTree::start({launcher_copy.string(), "-c", "sleep 30 & wait"});
  guard.group(tree.pid());

  // Until the forked shell has become sleep, the child carries the launcher's image.
  std::vector<Pid> found;
  ASSERT_TRUE(eventually([&] {
    found = descendants(tree.pid());
    return !found.empty() && image_name(found.front()) == "sleep";
  }));
  EXPECT_EQ(found.size(), 1u);

  const auto table = parent_table();
  EXPECT_EQ(table.at(getpid()), getppid());
  EXPECT_EQ(table.at(tree.pid()), getpid());
  EXPECT_EQ(table.at(found.front()), tree.pid());

  const auto mine = descendants(getpid());
  const auto launcher_at = std::find(mine.begin(), mine.end(), tree.pid());
  const auto child_at = std::find(mine.begin(), mine.end(), found.front());
  ASSERT_NE(launcher_at, mine.end());
  ASSERT_NE(child_at, mine.end());
  EXPECT_LT(launcher_at, child_at);
  tree.kill();
}

// A socket this test listens on, on a port the system picks.
class ListeningSocket {
 public:
  ListeningSocket(int family, const char* address) : fd_(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (family == AF_INET) {
      sockaddr_in bound{};
      bound.sin_family = AF_INET;
      inet_pton(AF_INET, address, &bound.sin_addr);
      ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0;
    } else {
      sockaddr_in6 bound{};
      bound.sin6_family = AF_INET6;
      inet_pton(AF_INET6, address, &bound.sin6_addr);
      ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0;
    }
    ok_ = ok_ && listen(fd_, 4) == 0;
    sockaddr_storage name{};
    socklen_t size = sizeof name;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&name), &size);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&name)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&name)->sin6_port);
  }
  ~ListeningSocket() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_;
  bool ok_ = false;
  int port_ = 0;
};

TEST(ListenersTest, FindsASocketThisProcessListensOn) {
  ListeningSocket socket(AF_INET, "127.0.0.1");
  ASSERT_TRUE(socket.ok());
  const auto found = listeners(socket.port());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, socket.port());
  EXPECT_EQ(found[0].pid, getpid());

  EXPECT_TRUE(port_listening(socket.port()));
  EXPECT_TRUE(port_listening(socket.port(), "localhost", 2s));
  socket.close();
  EXPECT_FALSE(port_listening(socket.port()));
  EXPECT_TRUE(listeners(socket.port()).empty());
  EXPECT_FALSE(port_listening(0));
  EXPECT_FALSE(port_listening(70000));
}

TEST(ListenersTest, AnIpv6ListenerHasItsAddressWithoutBrackets) {
  ListeningSocket socket(AF_INET6, "::1");
  if (!socket.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  const auto found = listeners(socket.port());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "::1");
  EXPECT_EQ(found[0].pid, getpid());
  // The probe speaks IPv4 only.
  EXPECT_FALSE(port_listening(socket.port()));
}

TEST(ListenersTest, TheKernelTableCountsOnlyListeningRowsOfTheLocalPort) {
  // Recorded /proc/net/tcp and tcp6 rows: 8766 is 223E, 8080 is 1F90.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:223E 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
      "   2: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 0:0 0:0 0 0 0 3 1\n";
  EXPECT_TRUE(detail::table_has_listener(table, 8766));
  EXPECT_TRUE(detail::table_has_listener(table, 22));
  EXPECT_FALSE(detail::table_has_listener(table, 8080));  // only the peer of a connection
  EXPECT_FALSE(detail::table_has_listener(table, 50000));  // connected, not listening
  EXPECT_FALSE(detail::table_has_listener("", 8766));
}

TEST(InterpreterTest, PathsOfAServersInterpreterAndOfThisProgram) {
  EXPECT_EQ(venv_python("/srv/stack/servers/onec"), std::filesystem::path("/srv/stack/servers/onec/.venv/bin/python"));
  EXPECT_EQ(host_python(), std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
}  // namespace tavrin::proc
