// Background services against real processes, sockets and files on Linux:
// a small Python server written by each test is started through `start`,
// and what the system's socket table and /proc say is what the answers rest on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "child_processes.h"
#include "proc/process.h"
#include "stack/service_control.h"
#include "temp_dir.h"

namespace tavrin::stack::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::KillOnExit;
using test_support::read_file;
using test_support::running;
using test_support::TempDir;
using test_support::write_file;

// The stand-in server: argv is mode, host, port. It says what it does on
// standard output, as the real servers log why they fail.
constexpr const char* kServer = R"(import signal, socket, subprocess, sys, time
mode, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
if mode == "crash":
    print("config error: no such file", flush=True)
    sys.exit(3)
if mode == "silent-crash":
    sys.exit(3)
if mode == "slow":
    print("loading the index", flush=True)
    subprocess.Popen(["sleep", "60"])
    time.sleep(60)
if mode == "stubborn":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, port))
s.listen(16)
print("listening on %s:%d" % (host, port), flush=True)
while True:
    c, _ = s.accept()
    c.close()
)";

// A listening socket of this test process: the foreign program on a port.
class Listening {
 public:
  // A failed bind or listen does not throw; it is kept in `ok_`, so a test asserts `ok()` before
  // it relies on the port being held.
  Listening(const char* address, int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // SO_REUSEADDR has to be set before bind to have an effect. On Linux it lets the port be bound
    // over connections left in TIME_WAIT, but it does not let two sockets listen on the same
    // address and port.
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &where.sin_addr);
    // The `&&` skips listen when bind failed, so `ok_` is true just when the socket is both bound
    // and accepting. Nobody calls accept: the kernel completes connections into the backlog, which
    // is enough for the port to count as held.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 && ::listen(fd_, 4) == 0;
  }
  // Closing the descriptor gives the port back, so the scope of the object is the time the port is
  // held.
  ~Listening() { ::close(fd_); }
  // A copy would close the same descriptor a second time, perhaps after the number was given to
  // another file.
  Listening(const Listening&) = delete;
  Listening& operator=(const Listening&) = delete;
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// A port nobody listens on right now.
int free_port() {
  // The zeroed `sin_port` asks the kernel to choose: bind with port 0 takes an unused port,
  // getsockname reads which one it was, and close releases it for the server under test. The
  // socket is never put into the listening state.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
  // getsockname reads this as the size of the buffer and writes back the size of the address, so
  // it must be set before the call.
  socklen_t size = sizeof where;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
  ::close(fd);
  // The port is stored in network byte order; the tests use it as a plain number in arguments and
  // messages.
  return ntohs(where.sin_port);
}

// Gives each test its own directory with the Python server in it and separate `etc` and `logs`
// paths below, so pid files, records and logs of one test are not seen by another. Services go
// through `start_server`, which remembers their pids for the destructor; a process spawned
// directly has to be given to `guard` by the test itself.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(root.path() / "server.py", kServer); }
  // This body runs before the members are destroyed, and those go in reverse order of declaration:
  // `guard` first, `root` last. The pids are therefore handed over while `guard` still exists, and
  // the directory outlives it.
  ~ServiceTest() override {
    // Whatever a test started dies with it, children included (each leads its session).
    for (const auto pid : started) {
      // The group is needed besides the process: in "slow" mode the server starts a `sleep` of its
      // own, which would outlive a parent that is ended alone.
      guard.group(pid);
      guard.process(pid);
    }
  }

  fs::path etc() const { return root.path() / "etc"; }
  fs::path logs() const { return root.path() / "logs"; }
  // The order after the script is the one the script reads from sys.argv: mode, host, port. The
  // mode "listen" matches none of the script's branches and so goes straight to the bind.
  proc::Argv server(const std::string& mode, const std::string& host, int port) const {
    return {"/usr/bin/python3", (root.path() / "server.py").string(), mode, host, std::to_string(port)};
  }

  // `options` is taken by value, so the working directory can be filled in without touching the
  // caller's object.
  Json start_server(const std::string& name, const proc::Argv& command, StartOptions options) {
    options.cwd = root.path();
    auto result = start(etc(), logs(), name, command, options);
    // A refused start answers with a null pid, hence the type check. A start that failed after the
    // spawn still has a pid and is remembered as well.
    if (result.contains("pid") && result["pid"].is_number_integer()) started.push_back(result["pid"].get<proc::Pid>());
    return result;
  }

  // Declared first so that it is destroyed last, after `guard`.
  TempDir root{"tavrin-service"};
  std::vector<proc::Pid> started;
  KillOnExit guard;
};

// Returns the keys in the order the object holds them. The tests compare that with lists that are
// not alphabetical, so they fix the order of the fields as well as their presence.
std::vector<std::string> mapping_keys(const Json& mapping) {
  std::vector<std::string> keys;
  for (const auto& item : mapping.items()) keys.push_back(item.key());
  return keys;
}

// Follows one service through its whole life: start, the two files it leaves, status, stop, and a
// second stop that finds nothing.
TEST_F(ServiceTest, AServerThatListensIsStartedRecordedAndStopped) {
  const int port = free_port();
  // These 15 bytes, line end included, are in the log before the start, which is why the record
  // must say `log_offset` 15: this run's output begins there.
  write_file(logs() / "onec.out.log", "an earlier run\n");
  const auto command = server("listen", "127.0.0.1", port);
  // The 30 seconds are an upper limit for the port to answer, not a fixed delay. `record_fields`
  // goes into the start record after the standard fields, as the key list below shows.
  const auto result = start_server("onec", command, {.port = port, .wait = 30s, .record_fields = {{"extra", "x"}}});
  EXPECT_EQ(mapping_keys(result),
            (std::vector<std::string>{"name", "started", "pid", "command", "listening", "address", "server_pid"}));
  const auto pid = result["pid"].get<proc::Pid>();
  EXPECT_EQ(result["started"], true);
  EXPECT_EQ(result["command"], proc::display(command));
  EXPECT_EQ(result["address"], "127.0.0.1:" + std::to_string(port));
  // The Python process opens the socket itself, so the owner found for the port is the process
  // that was spawned. The two ids are separate fields because a launcher may leave the listening
  // to a child.
  EXPECT_EQ(result["server_pid"], pid);

  // The file holds the bare digits, without a line end.
  EXPECT_EQ(read_file(etc() / "onec.pid"), std::to_string(pid));
  const auto record = read_start_record(etc(), "onec", pid);
  EXPECT_EQ(mapping_keys(record),
            (std::vector<std::string>{"pid", "started_at", "log_offset", "start_identity", "extra"}));
  // The identity in the record must be the one the system gives for the live process, since later
  // calls compare the two to tell whether the pid still means the same process.
  EXPECT_EQ(record["start_identity"], *proc::start_identity(pid));
  EXPECT_EQ(record["log_offset"], 15);
  EXPECT_TRUE(parse_iso(record["started_at"].get<std::string>()).has_value());
  // One-space indentation.
  EXPECT_NE(read_file(etc() / "onec.start.json").find("\n \"pid\": "), std::string::npos);

  const auto up = status(etc(), "onec", port);
  EXPECT_EQ(up, (Json{{"name", "onec"}, {"pid", pid}, {"running", true}, {"host", "127.0.0.1"}, {"port", port},
                      {"port_listening", true}}));

  const auto stopped = stop(etc(), "onec");
  EXPECT_EQ(stopped, (Json{{"name", "onec"}, {"stopped", true}, {"pid", pid}}));
  // The end of the process is polled for instead of being asserted at a single moment.
  EXPECT_TRUE(eventually([&] { return !running(pid); }));
  EXPECT_FALSE(fs::exists(etc() / "onec.pid"));
  EXPECT_FALSE(fs::exists(etc() / "onec.start.json"));
  // With the pid file gone there is no id to report, so the answer carries a reason in place of
  // `pid`. A dead process whose file still exists gets the other form, with the pid and no reason.
  EXPECT_EQ(stop(etc(), "onec"), (Json{{"name", "onec"}, {"stopped", false}, {"reason", "no pid file"}}));
}

// The recorded live process decides, not the port: one service here answers on its port and the
// other has none, and both refuse a second start.
TEST_F(ServiceTest, ARecordedLiveProcessIsAlreadyRunningWhetherOrNotItsPortAnswers) {
  const int port = free_port();
  const auto first = start_server("onec", server("listen", "127.0.0.1", port), {.port = port, .wait = 30s});
  ASSERT_EQ(first["listening"], true);
  // A server that binds nothing, asked for with a port that does not answer.
  const auto quiet = start_server("connector", {"sleep", "60"}, {});
  ASSERT_EQ(quiet["started"], true);

  // Each new start asks for a fresh free port and, for the connector, another command than the
  // recorded one. Nothing holds that port, so `already_running` can come from the pid file alone.
  for (const auto& [name, pid] : {std::pair{"onec", first["pid"]}, std::pair{"connector", quiet["pid"]}}) {
    const auto again = start_server(name, server("listen", "127.0.0.1", free_port()), {.port = free_port(), .wait = 30s});
    EXPECT_EQ(again, (Json{{"name", name}, {"already_running", true}, {"pid", pid}})) << name;
  }
}

// Without a port there is nothing to probe, so the 30 second wait does not apply and the answer
// has no `listening`, `address` or `server_pid`.
TEST_F(ServiceTest, StartWithoutAPortReturnsRightAfterTheSpawn) {
  const auto result = start_server("connector", {"sleep", "60"}, {.wait = 30s});
  EXPECT_EQ(mapping_keys(result), (std::vector<std::string>{"name", "started", "pid", "command"}));
  EXPECT_TRUE(running(result["pid"].get<proc::Pid>()));
}

TEST_F(ServiceTest, AForeignListenerRefusesTheStartOnlyWhereItsAddressCollides) {
  const int port = free_port();
  {
    // The inner block matters: its end closes this socket, and without that the second half would
    // find the port still taken on every address.
    Listening foreign("0.0.0.0", port);
    ASSERT_TRUE(foreign.ok());
    const auto refused = start_server("onec", server("listen", "127.0.0.1", port), {.port = port, .wait = 30s});
    // The foreign socket belongs to this test process, so its own pid is the one the refusal must
    // name.
    const auto self = static_cast<proc::Pid>(::getpid());
    const Json expected = {
        {"name", "onec"},
        {"started", false},
        {"pid", nullptr},
        {"error", "port " + std::to_string(port) + " is already held by pid " + std::to_string(self) +
                      ": not starting a second onec that would die on bind. If that is this server, stop it first "
                      "(taskkill /PID " + std::to_string(self) + " /T /F, or kill " + std::to_string(self) +
                      "); if it is another program, free the port or change the one in tavrin.yaml."},
        {"listener_pid", self},
    };
    EXPECT_EQ(refused, expected);
    // The refusal comes before the spawn: the pid is null and no pid file is written that would
    // later point at nothing.
    EXPECT_FALSE(fs::exists(etc() / "onec.pid"));
  }
  // 127.0.0.2 is another specific address than 127.0.0.1 (only the texts of
  // LOOPBACK count as loopback), and the system lets both be held.
  Listening elsewhere("127.0.0.2", port);
  // Were this socket not really held, the start below would succeed without proving anything about
  // the collision rule.
  ASSERT_TRUE(elsewhere.ok());
  const auto result = start_server("onec", server("listen", "127.0.0.1", port), {.port = port, .wait = 30s});
  EXPECT_EQ(result["started"], true);
  EXPECT_EQ(result["listening"], true);
  EXPECT_EQ(result["server_pid"], result["pid"]);
}

// The log is appended to across runs, so a failure has to be explained from the part after this
// run's offset. An old error shown as the new one would send the reader after the wrong cause.
TEST_F(ServiceTest, AServerThatDiesAtOnceGivesOnlyThisRunsLog) {
  struct Case {
    const char* mode;
    std::string older;
    std::string tail;
    bool note;
  };
  // The second older log is 4999 characters and a line end, exactly the 5000 bytes the note below
  // must count. That server prints nothing, so its tail is empty and the note explains why.
  const Case cases[] = {
      {"crash", "old failure\n", "config error: no such file", false},
      {"silent-crash", std::string(4999, 'x') + "\n", "", true},
  };
  for (const auto& c : cases) {
    const int port = free_port();
    // The log is reset so that its length before the start is that of `c.older`. `etc` is left as
    // it is: the second case starts over the pid file of the first, whose process has died.
    fs::remove_all(logs());
    write_file(logs() / "onec.out.log", c.older);
    const auto result = start_server("onec", server(c.mode, "127.0.0.1", port), {.port = port, .wait = 30s});
    std::vector<std::string> keys = {"name", "started", "pid", "command", "listening", "error", "log_tail"};
    if (c.note) keys.push_back("log_note");
    EXPECT_EQ(mapping_keys(result), keys) << c.mode;
    // A pid was given out, yet `started` is false, because the process ended before the port
    // answered. Compare the slow start, where the process is alive and `started` stays true.
    EXPECT_EQ(result["started"], false);
    EXPECT_EQ(result["listening"], false);
    EXPECT_EQ(result["error"], "onec exited before it started listening on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(result["log_tail"], c.tail) << c.mode;
    if (c.note) {
      EXPECT_EQ(result["log_note"],
                "the new process has written nothing to onec.out.log yet; the 5000 bytes before it in that file are "
                "from earlier runs and are left out");
    }
    // A failed start leaves its pid file and record: the id is evidence.
    EXPECT_EQ(read_pid(etc(), "onec"), result["pid"].get<proc::Pid>());
  }
}

// A wait that runs out is not a failure of the process: it is left alive, `started` stays true,
// and the answer adds what helps to judge it, the log tail and the child pids.
TEST_F(ServiceTest, ASlowStartIsLeftRunningWithItsChildren) {
  const int port = free_port();
  // The "slow" server does not bind within its first minute, so the wait always runs out. 1.5s
  // must still leave Python time to print its line and start its child, as both are checked below.
  const auto result = start_server("syntax", server("slow", "127.0.0.1", port), {.port = port, .wait = 1.5s});
  EXPECT_EQ(mapping_keys(result), (std::vector<std::string>{"name", "started", "pid", "command", "listening",
                                                       "still_running", "error", "log_tail", "child_pids"}));
  const auto pid = result["pid"].get<proc::Pid>();
  EXPECT_EQ(result["started"], true);
  EXPECT_EQ(result["still_running"], true);
  EXPECT_EQ(result["error"], "syntax is running (pid " + std::to_string(pid) + ") but 127.0.0.1:" +
                                 std::to_string(port) +
                                 " did not answer within 1.5s. The process is alive, so this is a slow start or a "
                                 "hang, not a crash: ask service_status('syntax') in a minute before restarting it - "
                                 "a restart begins the wait from zero.");
  EXPECT_EQ(result["log_tail"], "loading the index");
  // The one child is the `sleep 60` the script starts before it goes to sleep itself. The size is
  // asserted first because the next line reads element 0.
  ASSERT_EQ(result["child_pids"].size(), 1u);
  EXPECT_TRUE(running(result["child_pids"][0].get<proc::Pid>()));
  EXPECT_TRUE(running(pid));
}

// The files must go even when there is nothing left to end. `stopped` is false because this call
// ended no process.
TEST_F(ServiceTest, StopOfADeadProcessRemovesBothFiles) {
  const auto result = start_server("connector", {"/bin/sh", "-c", "exit 0"}, {});
  const auto pid = result["pid"].get<proc::Pid>();
  // The shell exits by itself, but at no known moment. Calling stop before that would meet a live
  // process and give another answer.
  ASSERT_TRUE(eventually([&] { return !proc::pid_alive(pid); }));
  EXPECT_EQ(stop(etc(), "connector"), (Json{{"name", "connector"}, {"stopped", false}, {"pid", pid}}));
  EXPECT_FALSE(fs::exists(etc() / "connector.pid"));
  EXPECT_FALSE(fs::exists(etc() / "connector.start.json"));
}

// When the probed address does not answer, status looks up who holds the port. Here the holder is
// the recorded process on another address, so the note speaks of a changed bind address and not of
// a foreign program.
TEST_F(ServiceTest, StatusSaysWhereTheServerListensWhenTheProbeFindsNothing) {
  const int port = free_port();
  // Started on 127.0.0.2, asked about on 127.0.0.1.
  const auto result = start_server("onec", server("listen", "127.0.0.2", port), {.port = port, .host = "127.0.0.2", .wait = 30s});
  ASSERT_EQ(result["listening"], true);
  const auto pid = result["pid"].get<proc::Pid>();
  const auto moved = status(etc(), "onec", port, "127.0.0.1");
  const auto at = "127.0.0.2:" + std::to_string(port);
  const Json expected = {
      {"name", "onec"},
      {"pid", pid},
      {"running", true},
      {"host", "127.0.0.1"},
      {"port", port},
      {"port_listening", false},
      {"listening_on", {at}},
      {"listener_pid", pid},
      {"listener_is_ours", true},
      {"server_pid", pid},
      {"note", "this server (pid " + std::to_string(pid) + ") listens on " + at +
                   ", not on 127.0.0.1: it was started with another bind address than tavrin.yaml gives now "
                   "(bind_host / host). Restart it to move it there, or pass host= to probe where it is."},
  };
  // `running` is true beside `port_listening` false: the first comes from the recorded process,
  // the second from the probe of this one address.
  EXPECT_EQ(moved, expected);
}

// The same foreign holder is described in two ways: with no live process on record, and with a
// live one that does not own the socket.
TEST_F(ServiceTest, StatusNamesAHolderThatIsNotThisServer) {
  const int port = free_port();
  Listening foreign("127.0.0.2", port);
  ASSERT_TRUE(foreign.ok());
  const auto self = std::to_string(::getpid());
  const auto prefix = "127.0.0.1:" + std::to_string(port) + " did not answer, but the port is held by 127.0.0.2:" +
                      std::to_string(port) + " (pid " + self + "), and that is not this server: ";
  EXPECT_EQ(status(etc(), "onec", port)["note"],
            prefix + "no live process is recorded in onec.pid. Another program has the port, or a copy of this server "
                     "started outside the tavrin - start_service will refuse to start a second one on it.");

  // Started without a port, it leaves a live process in onec.pid that has no socket, which turns
  // the first note into the second.
  const auto quiet = start_server("onec", {"sleep", "60"}, {});
  const auto held = status(etc(), "onec", port);
  EXPECT_EQ(held["listener_is_ours"], false);
  // `server_pid` is given when the holder belongs to this service, so it has to be absent here.
  EXPECT_FALSE(held.contains("server_pid"));
  EXPECT_EQ(held["note"], prefix + "none of the processes under onec.pid (" + std::to_string(quiet["pid"].get<long long>()) +
                              ") owns the socket. Another program has the port, or a copy of this server started "
                              "outside the tavrin.");

  // Without a port nothing was probed, so `port_listening` is null and not false: unknown is kept
  // apart from silent.
  EXPECT_EQ(status(etc(), "connector", std::nullopt),
            (Json{{"name", "connector"}, {"pid", nullptr}, {"running", false}, {"host", "127.0.0.1"}, {"port", nullptr},
                  {"port_listening", nullptr}}));
}

// A pid alone does not identify a process, since the system gives ids out again. Status, stop and
// start must each notice that the live process is younger than the record and leave it alone.
TEST_F(ServiceTest, APidFileIsTrustedOnlyForTheProcessItWasWrittenFor) {
  // After a reboot or a crash the recorded id belongs to a program that
  // started long after the record was written.
  const auto stranger = proc::spawn_detached({"sleep", "60"}, {.log_file = root.path() / "stranger.log"});
  // Spawned past `start_server`, so it is not in `started` and has to be registered by hand.
  guard.process(stranger);
  // Writes the files as if the service had been started an hour ago under the stranger's id. There
  // is no `start_identity` in the record, so the times must decide: the process began about an
  // hour after `started_at`. It is a lambda because stop removes both files and the start below
  // needs them again.
  const auto record_a_stale_start = [&] {
    write_file(etc() / "onec.pid", std::to_string(stranger));
    const Json record = {{"pid", stranger},
                         {"started_at", iso_local(std::chrono::system_clock::now() - 1h)},
                         {"log_offset", 0}};
    write_file(etc() / "onec.start.json", record.dump(1));
  };

  record_a_stale_start();
  EXPECT_EQ(status(etc(), "onec", std::nullopt)["running"], false);
  EXPECT_EQ(stop(etc(), "onec"),
            (Json{{"name", "onec"},
                  {"stopped", false},
                  {"pid", stranger},
                  {"note", "pid " + std::to_string(stranger) +
                               " is alive but started after this onec was recorded as started: the id now belongs "
                               "to another process, which is left alone"}}));
  EXPECT_TRUE(running(stranger));
  // The process is spared but the stale files are not, so later calls do not meet the same wrong
  // id again.
  EXPECT_FALSE(fs::exists(etc() / "onec.pid"));
  EXPECT_FALSE(fs::exists(etc() / "onec.start.json"));

  record_a_stale_start();
  const int port = free_port();
  const auto result = start_server("onec", server("listen", "127.0.0.1", port), {.port = port, .wait = 30s});
  // `value` with a default is used because an `already_running` answer has no `started` key, and
  // reading a missing key of a const object with `[]` is not allowed.
  EXPECT_EQ(result.value("started", false), true) << result;
  EXPECT_EQ(result.value("listening", false), true);
  EXPECT_NE(result["pid"], stranger);
  EXPECT_TRUE(running(stranger));
}

// With no start record, the pid file's modification time stands in for the start time: a process
// that began after the file was written cannot be the one it names.
TEST_F(ServiceTest, APidFileWithoutARecordIsTrustedOnlyForAProcessOlderThanTheFile) {
  const auto stranger = proc::spawn_detached({"sleep", "60"}, {.log_file = root.path() / "stranger.log"});
  guard.process(stranger);
  // Written an hour before the stranger started: the id it names was
  // someone else's then.
  write_file(etc() / "onec.pid", std::to_string(stranger));
  // Must follow the write, which sets the modification time to now.
  fs::last_write_time(etc() / "onec.pid", fs::file_time_type::clock::now() - 1h);
  EXPECT_EQ(status(etc(), "onec", std::nullopt)["running"], false);
  const auto stopped = stop(etc(), "onec");
  EXPECT_TRUE(stopped.contains("note")) << stopped;
  EXPECT_TRUE(running(stranger));
  // Written and aged again so that start meets the same stale state that stop was given.
  write_file(etc() / "onec.pid", std::to_string(stranger));
  fs::last_write_time(etc() / "onec.pid", fs::file_time_type::clock::now() - 1h);
  const auto started = start_server("onec", {"sleep", "60"}, {});
  EXPECT_EQ(started.value("started", false), true) << started;
  EXPECT_NE(started["pid"], stranger);

  // Written after the process started (a record lost, say): it is ours.
  write_file(etc() / "rowline.pid", std::to_string(stranger));
  // The file is newer than the process here, so the same pid that was refused above is accepted.
  EXPECT_EQ(status(etc(), "rowline", std::nullopt)["running"], true);
  EXPECT_EQ(start_server("rowline", {"sleep", "60"}, {}).value("already_running", false), true);
}

// The wall clock stepped forward after the start (an NTP correction soon
// after boot): on Linux the start time derived from the boot time moves with
// it. Simulated by moving the record's wall-clock time back an hour: the
// process's own start identity still says it is ours.
TEST_F(ServiceTest, AWallClockStepDoesNotDisownTheRecordedProcess) {
  const auto started = start_server("onec", {"sleep", "60"}, {});
  ASSERT_EQ(started.value("started", false), true) << started;
  const auto pid = started["pid"].get<proc::Pid>();
  Json record = Json::parse(read_file(etc() / "onec.start.json"));
  ASSERT_TRUE(record.contains("start_identity")) << record;
  // By time alone the process would now seem to have begun an hour after its record and be
  // disowned, as in the stale pid test. `start_identity` is left as start wrote it and must
  // outweigh the time.
  record["started_at"] = iso_local(std::chrono::system_clock::now() - 1h);
  write_file(etc() / "onec.start.json", record.dump(1));

  EXPECT_EQ(status(etc(), "onec", std::nullopt)["running"], true);
  EXPECT_EQ(start_server("onec", {"sleep", "60"}, {}).value("already_running", false), true);
  const auto stopped = stop(etc(), "onec");
  EXPECT_EQ(stopped.value("stopped", false), true) << stopped;
  EXPECT_TRUE(eventually([&] { return !running(pid); }));

  // A record whose identity is another process's: the id was given again.
  const auto stranger = proc::spawn_detached({"sleep", "60"}, {.log_file = root.path() / "stranger.log"});
  guard.process(stranger);
  write_file(etc() / "onec.pid", std::to_string(stranger));
  // The record has to name the stranger, because `read_start_record` gives nothing for a record of
  // another pid and the identity would not be compared.
  record["pid"] = stranger;
  record["started_at"] = iso_local(std::chrono::system_clock::now());
  // The opposite case: the time fits, as the process began before `started_at`, and only the
  // identity is off by one. It alone must be enough to disown the process.
  record["start_identity"] = *proc::start_identity(stranger) + 1;
  write_file(etc() / "onec.start.json", record.dump(1));
  EXPECT_EQ(status(etc(), "onec", std::nullopt)["running"], false);
  EXPECT_TRUE(stop(etc(), "onec").contains("note"));
  EXPECT_TRUE(running(stranger));
}

// The files are the only way back to the process, so they may be removed only once it has ended.
// Otherwise the next stop would say "no pid file" while the server still holds the port.
TEST_F(ServiceTest, AProcessThatOutlivesItsStopKeepsItsFiles) {
  const int port = free_port();
  // It ignores the termination signal.
  const auto result = start_server("onec", server("stubborn", "127.0.0.1", port), {.port = port, .wait = 30s});
  // The script ignores the signal before it binds, so once the port answers the stop below is sure
  // to meet a process that will not end on it.
  ASSERT_EQ(result["listening"], true);
  const auto pid = result["pid"].get<proc::Pid>();
  // The limit is how long stop waits for the end before it reports the process as still running.
  const auto stopped = stop(etc(), "onec", 1s);
  const auto id = std::to_string(pid);
  EXPECT_EQ(stopped, (Json{{"name", "onec"},
                           {"stopped", false},
                           {"pid", pid},
                           {"error", "pid " + id +
                                         " is still running after it was asked to end; onec.pid and onec.start.json "
                                         "are kept. Ask again, or end it by force (taskkill /PID " + id +
                                         " /T /F, or kill -9 " + id + ")."}}));
  EXPECT_TRUE(running(pid));
  EXPECT_EQ(read_pid(etc(), "onec"), pid);
  EXPECT_FALSE(read_start_record(etc(), "onec", pid).empty());
}

// The environment may carry passwords, while the pid file, record and log stay on disk. A start
// must pass the one to the process without copying it into the others.
TEST_F(ServiceTest, NothingTheStartWritesCarriesTheEnvironment) {
  const std::string secret = "hunter2-do-not-write";
  auto env = proc::Environment{{"TV_MAIN_PASS", secret}, {"PATH", "/usr/bin:/bin"}};
  const auto result = start_server("rowline", {"sleep", "60"},
                                   {.env = env, .record_fields = {{"secrets_token", "digest-only"}}});
  const auto pid = result["pid"].get<proc::Pid>();
  // The process has it...
  EXPECT_NE(read_file("/proc/" + std::to_string(pid) + "/environ").find("TV_MAIN_PASS=" + secret), std::string::npos);
  // ...and no file of the start does.
  for (const auto& file : {etc() / "rowline.pid", etc() / "rowline.start.json", logs() / "rowline.out.log"})
    EXPECT_EQ(read_file(file).find(secret), std::string::npos) << file;
  // `record_fields` is written as given, so a caller that wants to remember a secret has to pass a
  // digest of it, not the value.
  EXPECT_EQ(read_start_record(etc(), "rowline", pid)["secrets_token"], "digest-only");
}

}  // namespace
}  // namespace tavrin::stack::service
