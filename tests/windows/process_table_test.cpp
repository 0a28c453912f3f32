/*
 * Checks process lookup, port probes and interpreter paths against the live machine: the test
 * program itself, helpers it starts and sockets it opens on loopback. Ids taken from the Win32 API
 * or printed by a helper serve as the truth for the tables. winsock2.h must come before windows.h,
 * which would otherwise bring in the older winsock.h and clash with it.
 */
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "proc/process.h"
#include "proc/process_tree.h"
#include "windows_test_support.h"

namespace tavrin::proc {
namespace {

using namespace std::chrono_literals;

using testing::helper;

TEST(WindowsProcessTable, KnowsThisProcessAndItsParent) {
  const Pid self = static_cast<Pid>(GetCurrentProcessId());
  const auto table = parent_table();
  ASSERT_TRUE(table.contains(self));
  EXPECT_NE(table.at(self), self);
  EXPECT_TRUE(creation_time(self).has_value());
  EXPECT_FALSE(creation_time(0).has_value());
  const auto started = started_at(self);
  ASSERT_TRUE(started.has_value());
  EXPECT_LE(*started, std::chrono::system_clock::now());
  // The one-day window catches a start time converted with a wrong epoch or unit, which would land
  // far outside it.
  EXPECT_GT(*started, std::chrono::system_clock::now() - std::chrono::hours(24));
  EXPECT_FALSE(started_at(0).has_value());
  EXPECT_EQ(image_name(self), "windows_tests.exe");
  EXPECT_EQ(image_name(0), "");
}

TEST(WindowsProcessTable, LiveProcessOfNoIdIsNotAsked) {
  EXPECT_FALSE(pid_alive(0));
  // Cast to a DWORD, -4 would become 4294967292, so a negative id must give false rather than turn
  // into another number.
  EXPECT_FALSE(pid_alive(-4));
  EXPECT_FALSE(kill_pid(0));
}

TEST(WindowsProcessTable, DescendantsListALaunchersChild) {
  testing::TempDir dir;
  const auto output = dir.path() / "child.txt";
  auto tree = ProcessTree::start({helper("helper_spawn"), "wait", helper("helper_sleep")},
                                 {.output_file = output});
  Pid child = 0;
  ASSERT_TRUE(testing::eventually([&] {
    // An output file still missing or empty reads as "", which atoll turns into 0, so the poll
    // goes on until the id is written.
    child = std::atoll(testing::read_file(output).c_str());
    return child > 0;
  }));
  const auto found = descendants(tree.pid());
  EXPECT_EQ(found, std::vector<Pid>{child});
  const auto mine = descendants(static_cast<Pid>(GetCurrentProcessId()));
  // This process may have other children, so the test looks for both ids instead of comparing the
  // list. The sleeper is a grandchild here, which shows that the walk goes deeper than one level.
  EXPECT_NE(std::find(mine.begin(), mine.end(), tree.pid()), mine.end());
  EXPECT_NE(std::find(mine.begin(), mine.end(), child), mine.end());
  tree.kill();
}

// A listening socket of this process, closed at the end.
class Listening {
 public:
  // The port stays 0 in the zeroed address, so the system picks a free one at bind; getsockname
  // then reads back which.
  Listening() {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(socket_, 4);
    int length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listening() { closesocket(socket_); }
  int port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST(WindowsPorts, ProbeConnectsOnlyWhereSomethingListens) {
  int closed_port = 0;
  {
    // The inner scope closes the socket before the same port is probed again, now expecting a
    // refusal.
    Listening server;
    closed_port = server.port();
    EXPECT_TRUE(port_listening(server.port()));
    EXPECT_TRUE(port_listening(server.port(), "localhost", 2s));
  }
  EXPECT_FALSE(port_listening(closed_port));
  EXPECT_FALSE(port_listening(0));
}

TEST(WindowsPorts, ListenersComeFromNetstat) {
  Listening server;
  const auto table = run({"netstat", "-ano", "-p", "tcp"});
  if (table["output"].get<std::string>().find(":0 ") == std::string::npos)
    GTEST_SKIP() << "this netstat lists no listening socket (wine's does not)";
  const auto found = listeners(server.port());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "127.0.0.1");
  EXPECT_EQ(found[0].port, server.port());
}

TEST(WindowsPaths, InterpreterUnderScripts) {
  EXPECT_EQ(venv_python(L"C:\\srv\\a"), std::filesystem::path(L"C:\\srv\\a\\.venv\\Scripts\\python.exe"));
  EXPECT_EQ(host_python().filename(), std::filesystem::path(L"windows_tests.exe"));
}

}  // namespace
}  // namespace tavrin::proc
