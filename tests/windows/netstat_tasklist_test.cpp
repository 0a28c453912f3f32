/*
 * Feeds sample command output, held as constants, to the parsers that find listening ports and
 * running processes, so the results do not depend on the host. Netstat text goes to parse_netstat
 * with a port, and the rows it returns are checked for address and process id. The Russian sample
 * passes through decode_strict first, as the parser is given decoded text. tasklist_lists is asked
 * whether an id stands in a row, in a no-match message or in empty output.
 */
#include <gtest/gtest.h>

#include "proc/console_text.h"
#include "proc/process.h"
#include "proc/tasklist_windows.h"

namespace tavrin::proc {
namespace {

// `netstat -ano -p tcp` as an English Windows prints it.
constexpr std::string_view kEnglish =
    "\r\nActive Connections\r\n\r\n"
    "  Proto  Local Address          Foreign Address        State           PID\r\n"
    "  TCP    0.0.0.0:135            0.0.0.0:0              LISTENING       1004\r\n"
    "  TCP    0.0.0.0:8000           0.0.0.0:0              LISTENING       5120\r\n"
    "  TCP    127.0.0.1:8000         127.0.0.1:50123        ESTABLISHED     5120\r\n"
    "  TCP    127.0.0.1:50123        127.0.0.1:8000         ESTABLISHED     7788\r\n"
    "  TCP    [::]:8000              [::]:0                 LISTENING       5120\r\n"
    "  TCP    [::1]:8001             [::]:0                 LISTENING       6001\r\n";

// The same on a Russian Windows, in the console's code page 866.
constexpr std::string_view kRussianCp866 =
    "\r\n\x80\xAA\xE2\xA8\xA2\xAD\xEB\xA5 \xAF\xAE\xA4\xAA\xAB\xEE\xE7\xA5\xAD\xA8\xEF\r\n\r\n"
    "  \x88\xAC\xEF    \x8B\xAE\xAA\xA0\xAB\xEC\xAD\xEB\xA9 \xA0\xA4\xE0\xA5\xE1        "
    "\x82\xAD\xA5\xE8\xAD\xA8\xA9 \xA0\xA4\xE0\xA5\xE1          \x91\xAE\xE1\xE2\xAE\xEF\xAD\xA8\xA5       PID\r\n"
    "  TCP    0.0.0.0:8000           0.0.0.0:0              "
    "\x8F\x90\x8E\x91\x8B\x93\x98\x88\x82\x80\x8D\x88\x85   5120\r\n"
    "  TCP    192.168.1.5:8000       10.0.0.7:51234         "
    "\x93\x91\x92\x80\x8D\x8E\x82\x8B\x85\x8D\x8E     5120\r\n";

TEST(WindowsNetstat, ListeningRowsAreThoseWithRemotePortZero) {
  const auto found = parse_netstat(kEnglish, 8000);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].address, "0.0.0.0");
  EXPECT_EQ(found[0].port, 8000);
  EXPECT_EQ(found[0].pid, 5120);
  // The address comes back without the brackets netstat puts around IPv6.
  EXPECT_EQ(found[1].address, "::");
  EXPECT_EQ(found[1].pid, 5120);

  const auto ipv6 = parse_netstat(kEnglish, 8001);
  ASSERT_EQ(ipv6.size(), 1u);
  EXPECT_EQ(ipv6[0].address, "::1");
  // 50123 is a local port only in an established row, and a match in the remote column does not
  // count.
  EXPECT_TRUE(parse_netstat(kEnglish, 50123).empty());
}

TEST(WindowsNetstat, RussianStateColumnDoesNotMatter) {
  const auto text = decode_strict(kRussianCp866, "cp866");
  ASSERT_TRUE(text);
  // Makes sure the state column really holds the Russian word before the parser is tried on it.
  ASSERT_NE(text->find("ПРОСЛУШИВАНИЕ"), std::string::npos);
  const auto found = parse_netstat(*text, 8000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address, "0.0.0.0");
  EXPECT_EQ(found[0].pid, 5120);
}

TEST(WindowsTasklist, FindsTheIdAsAWholeField) {
  constexpr std::string_view kRow =
      "\r\npython.exe                    3124 Services                   0     45 120 K\r\n";
  constexpr std::string_view kNone =
      "INFO: No tasks are running which match the specified criteria.\r\n";
  EXPECT_TRUE(win::tasklist_lists(kRow, 3124));
  // 312 occurs inside 3124, so a plain substring search would wrongly find it.
  EXPECT_FALSE(win::tasklist_lists(kRow, 312));
  EXPECT_FALSE(win::tasklist_lists(kRow, 31245));
  EXPECT_FALSE(win::tasklist_lists(kNone, 3124));
  EXPECT_FALSE(win::tasklist_lists("", 3124));
}

}  // namespace
}  // namespace tavrin::proc
