#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "proc/process.h"
#include "proc/process_detail.h"

namespace tavrin::proc {

// How a listener entry shows in a failed expectation.
void PrintTo(const Listener& l, std::ostream* os) {
  *os << l.address << ":" << l.port << " pid=" << (l.pid ? std::to_string(*l.pid) : "none");
}

namespace {

using namespace std::chrono_literals;

std::string repeated_piece(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ProcessCommonTest, DisplayQuotesOnlyArgumentsWithBlanks) {
  struct Case {
    Argv args;
    const char* expected;
  };
  const Case cases[] = {
      {{"git", "clone", "/srv/my repo"}, "git clone \"/srv/my repo\""},
      {{"git", "status"}, "git status"},
      {{}, ""},
      {{"echo", "a\"b", "c\td", "x=1;y"}, "echo a\"b c\td x=1;y"},  // nothing else is escaped
      {{"C:\\Program Files\\1cv8\\bin\\1cv8.exe", "DESIGNER", "/F", "C:\\Базы\\Моя база"},
       "\"C:\\Program Files\\1cv8\\bin\\1cv8.exe\" DESIGNER /F \"C:\\Базы\\Моя база\""},
      {{""}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.args), c.expected);
}

TEST(ProcessCommonTest, ParseSsTakesListeningRowsOfThePortWithTheFirstPid) {
  // Recorded `ss -ltnp` output: the header glues "Port" to "Process", a row
  // without -p rights has no users column, a name may carry "%lo".
  const std::string recorded =
      "State  Recv-Q Send-Q Local Address:Port  Peer Address:PortProcess\n"
      "LISTEN 0      4096       127.0.0.1:8766       0.0.0.0:*    "
      "users:((\"python\",pid=4242,fd=3),(\"x\",pid=7,fd=4))\n"
      "LISTEN 0      128          0.0.0.0:22         0.0.0.0:*    users:((\"sshd\",pid=612,fd=3))\n"
      "LISTEN 0      4096         0.0.0.0:18766      0.0.0.0:*    users:((\"other\",pid=13,fd=3))\n"
      "LISTEN 0      4096           [::1]:8766          [::]:*    users:((\"python\",pid=4243,fd=5))\n"
      "LISTEN 0      511                *:8766             *:*    users:((\"node\",pid=900,fd=21))\n"
      "LISTEN 0      100          0.0.0.0:8766       0.0.0.0:*\n"
      "LISTEN 0      4096   127.0.0.53%lo:53         0.0.0.0:*    users:((\"systemd-resolve\",pid=401,fd=14))\n"
      "ESTAB  0      0          127.0.0.1:8766     127.0.0.1:50000 users:((\"python\",pid=4242,fd=9))\n"
      "listen 0      5          10.0.0.5:8766       0.0.0.0:*    users:((\"odd\",pid=x1,fd=3))\n";
  const std::vector<Listener> expected = {
      {"127.0.0.1", 8766, 4242}, {"::1", 8766, 4243},         {"*", 8766, 900},
      {"0.0.0.0", 8766, {}},     {"10.0.0.5", 8766, {}},  // a pid that is not all digits is left out
  };
  EXPECT_EQ(parse_ss(recorded, 8766), expected);
  EXPECT_EQ(parse_ss(recorded, 53), (std::vector<Listener>{{"127.0.0.53%lo", 53, 401}}));
  EXPECT_TRUE(parse_ss(recorded, 9999).empty());
  EXPECT_TRUE(parse_ss("", 8766).empty());
}

TEST(ProcessCommonTest, ParseNetstatKnowsListeningRowsByTheirRemotePortInAnyLanguage) {
  const std::string english =
      "\r\nActive Connections\r\n\r\n"
      "  Proto  Local Address          Foreign Address        State           PID\r\n"
      "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1032\r\n"
      "  TCP    0.0.0.0:8766           0.0.0.0:0              LISTENING       4242\r\n"
      "  TCP    127.0.0.1:8766         127.0.0.1:53122        ESTABLISHED     4242\r\n"
      "  TCP    127.0.0.1:53122        127.0.0.1:8766         ESTABLISHED     5120\r\n"
      "  TCP    [::]:8766              [::]:0                 LISTENING       4242\r\n"
      "  UDP    0.0.0.0:8766           *:*                                    77\r\n";
  const std::string russian =
      "\r\nАктивные подключения\r\n\r\n"
      "  Имя    Локальный адрес        Внешний адрес          Состояние       PID\r\n"
      "  TCP    0.0.0.0:8766           0.0.0.0:0              ПРОСЛУШИВАНИЕ   4242\r\n"
      "  TCP    127.0.0.1:8766         127.0.0.1:50000        УСТАНОВЛЕНО     4242\r\n"
      "  TCP    [::1]:8766             [::]:0                 ПРОСЛУШИВАНИЕ   4243\r\n"
      "  TCP    192.168.1.5:8766       0.0.0.0:0              ПРОСЛУШИВАНИЕ   -\r\n";
  EXPECT_EQ(parse_netstat(english, 8766),
            (std::vector<Listener>{{"0.0.0.0", 8766, 4242}, {"::", 8766, 4242}}));
  EXPECT_EQ(parse_netstat(russian, 8766),
            (std::vector<Listener>{{"0.0.0.0", 8766, 4242}, {"::1", 8766, 4243}, {"192.168.1.5", 8766, {}}}));
  EXPECT_EQ(parse_netstat(english, 135), (std::vector<Listener>{{"0.0.0.0", 135, 1032}}));
  EXPECT_TRUE(parse_netstat(english, 53122).empty());
}

TEST(ProcessCommonTest, DescendantsWalkGoesGenerationByGeneration) {
  // child -> parent, as the process table gives it.
  const std::map<Pid, Pid> table = {
      {0, 0},                                // a process that is its own parent
      {1, 0},   {10, 1},  {30, 10}, {20, 10},  // 10's children, listed out of order
      {25, 20}, {21, 30}, {40, 25},          // grandchildren, a great-grandchild
      {99, 1},                               // a stranger
      {50, 51}, {51, 50},                    // two that name each other
  };
  const auto always = [](Pid, Pid) { return true; };
  EXPECT_EQ(detail::walk_descendants(table, 10, always), (std::vector<Pid>{20, 30, 21, 25, 40}));
  EXPECT_EQ(detail::walk_descendants(table, 0, always), (std::vector<Pid>{1, 10, 99, 20, 30, 21, 25, 40}));
  EXPECT_EQ(detail::walk_descendants(table, 50, always), (std::vector<Pid>{51}));
  EXPECT_TRUE(detail::walk_descendants(table, 40, always).empty());
  EXPECT_TRUE(detail::walk_descendants(table, 12345, always).empty());

  // A child older than the process that now holds its parent's id is an
  // orphan of a dead parent, and so are its own children.
  const auto not_under_20 = [](Pid child, Pid parent) { return !(child == 25 && parent == 20); };
  EXPECT_EQ(detail::walk_descendants(table, 10, not_under_20), (std::vector<Pid>{20, 30, 21}));
}

TEST(ProcessCommonTest, RunOutputJoinsDecodesTrimsAndKeepsTheLastCharacters) {
  struct Case {
    std::string out;
    std::string err;
    std::string expected;
  };
  const std::string letters = repeated_piece("я", 5000);  // 2 bytes each
  const Case cases[] = {
      {"out\n", "err\n", "out\nerr"},
      {"  \n", "\t only error \r\n", "only error"},
      {"", "", ""},
      {" \n\t", "\r\n", ""},
      {"\xcf\xf0\xe8\xe2\xe5\xf2\n", "ok", "Привет\nok"},  // each stream decoded on its own
      {letters, "1234", repeated_piece("я", 3996) + "1234"},
      {"x" + letters, letters + "  \n", repeated_piece("я", 4000)},
      {repeated_piece("\xf0\x9f\x99\x82", 5000), "", repeated_piece("\xf0\x9f\x99\x82", 4000)},  // 4-byte characters
  };
  for (const auto& c : cases) EXPECT_EQ(detail::run_output(c.out, c.err), c.expected) << c.out.substr(0, 40);
}

TEST(ProcessCommonTest, RecordsHaveTheirKeysInOrder) {
  const Argv args{"git", "clone", "a b"};
  EXPECT_EQ(detail::failed_record(args, detail::timed_out_message(2s)).dump(),
            R"({"executed":true,"command":"git clone \"a b\"","success":false,"error":"timed out after 2s"})");
  OutputTail out;
  out.append(" x ");
  EXPECT_EQ(detail::finished_record(args, 1, out, OutputTail()).dump(),
            R"({"executed":true,"command":"git clone \"a b\"","returncode":1,"success":false,"output":"x"})");
  EXPECT_EQ(detail::dry_run_record(args, {.cwd = "/srv/a b"}).dump(),
            R"({"executed":false,"command":"git clone \"a b\"","cwd":"/srv/a b"})");
  EXPECT_EQ(detail::dry_run_record(args, {}).dump(), R"({"executed":false,"command":"git clone \"a b\"","cwd":null})");
  EXPECT_EQ(detail::timed_out_message(500ms), "timed out after 0.5s");
  EXPECT_EQ(detail::timed_out_message(900s), "timed out after 900s");
}

}  // namespace
}  // namespace tavrin::proc
