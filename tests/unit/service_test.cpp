// Background services, the parts that need no process: the pid file and
// start record readers, the log tail, the start record's time, the address
// collision rule and the boot definitions. Starting, stopping and status
// against real processes and sockets are in service_posix_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/paths.h"
#include "stack/service.h"
#include "temp_dir.h"

namespace tavrin::stack::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_file;

// The reader drops blanks and line ends around the number, then wants the whole remaining text to
// be one integer. "42x" and "1e3" begin with digits and still give nullopt, as do an empty and a
// missing file, so a caller gets one answer for "no usable pid".
TEST(ServiceFiles, ReadPidTakesOnlyAnInteger) {
  struct Case {
    std::optional<std::string> content;
    std::optional<proc::Pid> pid;
  };
  const Case cases[] = {
      {"4242", 4242},      {" 4242\r\n", 4242}, {"", std::nullopt},         {"42x", std::nullopt},
      {"4 2", std::nullopt}, {"1e3", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir etc("tavrin-service");
    // A row without content writes no file at all, which is a different case from the row with "",
    // where the file exists and is empty.
    if (c.content) write_file(etc.path() / "onec.pid", *c.content);
    EXPECT_EQ(read_pid(etc.path(), "onec"), c.pid) << c.content.value_or("<missing>");
  }
}

// The record comes back only if its pid fits the one asked for; asking with nullopt accepts
// whichever pid it holds. A pid stored as the text "4242" does not match the number 4242, and a
// JSON list is refused although it parses.
TEST(ServiceFiles, StartRecordIsReadOnlyForItsOwnProcess) {
  // The record opens with a UTF-8 byte-order mark, which the reader has to skip before parsing.
  const std::string record = "\xEF\xBB\xBF{\"pid\": 4242, \"started_at\": \"2026-08-04T10:15:02+03:00\", \"log_offset\": 7}";
  struct Case {
    std::optional<std::string> content;
    std::optional<proc::Pid> asked;
    bool found;
  };
  const Case cases[] = {
      {record, std::nullopt, true},  {record, 4242, true},        {record, 4243, false},
      {"[1, 2]", std::nullopt, false}, {"{not json", std::nullopt, false}, {std::nullopt, std::nullopt, false},
      {"{\"pid\": \"4242\"}", 4242, false},
  };
  for (const auto& c : cases) {
    TempDir etc("tavrin-service");
    if (c.content) write_file(etc.path() / "rowline.start.json", *c.content);
    const auto got = read_start_record(etc.path(), "rowline", c.asked);
    // Refusal shows as an empty object, not as null or an exception. The check is fatal because
    // the lines below treat the result as an object.
    ASSERT_TRUE(got.is_object());
    EXPECT_EQ(!got.empty(), c.found) << c.content.value_or("<missing>");
    if (c.found) {
      // The log offset shows that the record's own fields come through, not just some non-empty
      // object.
      EXPECT_EQ(got["log_offset"], 7);
    }
  }
}

// The tail is cut by offset and line count, decoded to UTF-8 and stripped of surrounding blanks.
// UTF-8 is tried before the one-byte code pages, because code page 1251 would accept many UTF-8
// texts and return them garbled.
TEST(ServiceLogTail, ReadsThisRunsLinesInTheEncodingTheyWereWritten) {
  struct Case {
    const char* what;
    std::string bytes;
    // Byte offset in the log where this run's output begins. An offset beyond the end of the file
    // means the log was replaced, so reading starts at 0: "fresh\n" has 6 bytes, fewer than 5000.
    // An offset equal to the size is still valid and gives an empty tail.
    long long since;
    // Upper bound on the lines returned, counted from the end: 2 of the four lines a to d leave
    // "c\nd".
    int lines;
    std::string tail;
  };
  // These two lines take 12 bytes, so an offset of 12 skips exactly the earlier run.
  const std::string older = "old 1\nold 2\n";
  const Case cases[] = {
      {"from the offset", older + "new 1\nnew 2\n", static_cast<long long>(older.size()), 25, "new 1\nnew 2"},
      {"the last lines", "a\nb\nc\nd\n", 0, 2, "c\nd"},
      {"rotated: shorter than the offset", "fresh\n", 5000, 25, "fresh"},
      {"an offset at the end", older, static_cast<long long>(older.size()), 25, ""},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\r\n", 0, 25,
       "Привет"},
      {"code page 1251", "\xCF\xF0\xE8\xE2\xE5\xF2", 0, 25, "Привет"},
      // 0x98 is no character of code page 1251, so 1251 fails and 866 reads it.
      {"code page 866", "\x98\xA0\xA3 1", 0, 25, "Шаг 1"},
      {"surrounding blanks", "\n\n  line  \n\n", 0, 25, "line"},
  };
  for (const auto& c : cases) {
    TempDir logs("tavrin-service");
    write_file(logs.path() / "onec.out.log", c.bytes);
    EXPECT_EQ(log_tail(logs.path(), "onec", c.lines, c.since), c.tail) << c.what;
  }
  // A directory without the log gives an empty text instead of an error.
  TempDir empty("tavrin-service");
  EXPECT_EQ(log_tail(empty.path(), "onec"), "");
}

TEST(ServiceLogTail, ReadsAtMostTheLastBytes) {
  TempDir logs("tavrin-service");
  std::string bytes;
  // The numbers from 1000 on give lines of 10 bytes, so the text is 38890 bytes long and its last
  // 16000 bytes hold 1600 lines.
  for (int i = 0; i < 4000; ++i) bytes += "line " + std::to_string(i) + "\n";
  write_file(logs.path() / "onec.out.log", bytes);
  // Far fewer than the 4000 lines fit into the last 16000 bytes.
  const auto tail = log_tail(logs.path(), "onec", 100000);
  // With 100000 lines allowed, the byte limit is the one that takes effect here.
  EXPECT_LE(tail.size(), LOG_TAIL_BYTES);
  EXPECT_TRUE(tail.ends_with("line 3999"));
  // Without a line count the tail holds 25 lines, 3975 to 3999. Finding the first of them at
  // position 0 proves that nothing precedes it.
  EXPECT_EQ(log_tail(logs.path(), "onec").find("line 3975\n"), 0u);

  // A cut through a UTF-8 character must not turn the whole tail into code page 1251.
  std::string cyrillic;
  for (int i = 0; i < 8001; ++i) cyrillic += "Я";  // 16002 bytes; the cut lands inside the second letter
  write_file(logs.path() / "syntax.out.log", cyrillic + "\n");
  // The file has 16003 bytes with its line end, so the last 16000 start at byte 3, the second half
  // of the letter at bytes 2 and 3. That half is dropped and the text resumes at byte 4, hence
  // substr(4) below.
  const auto cut = log_tail(logs.path(), "syntax");
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of about 16000 bytes; the
  // first 12 bytes are enough to show a wrong decoding.
  EXPECT_TRUE(cut == cyrillic.substr(4)) << "begins with " << cut.substr(0, 12);
}

TEST(ServiceStartRecord, TimeIsWrittenWithItsOffsetAndReadBack) {
  // The written form has no fraction of a second, so the time is floored first; otherwise the
  // round trip could not compare equal.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto text = iso_local(now);
  // Date, "T", time and an offset such as "+03:00" make 10 + 1 + 8 + 6 = 25 characters. The check
  // is fatal since the next lines index into the text; position 22 is the colon within the offset.
  ASSERT_EQ(text.size(), 25u) << text;
  EXPECT_EQ(text[10], 'T');
  EXPECT_EQ(text[22], ':');
  EXPECT_EQ(parse_iso(text), now);

  struct Case {
    const char* text;
    std::optional<std::chrono::sys_seconds> when;
  };
  // Noon in UTC. The offset is subtracted from the written time: 15:00 at +03:00 and 07:30 at
  // -04:30 both give 12:00. A blank in place of the "T", a day the month lacks and an offset
  // without its colon are refused.
  const auto noon = std::chrono::sys_days(std::chrono::year(2026) / 8 / 4) + 12h;
  const Case cases[] = {
      {"2026-08-04T15:00:00+03:00", noon},
      {"2026-08-04T12:00:00Z", noon},
      {"2026-08-04T07:30:00-04:30", noon},
      {"2026-08-04 12:00:00", std::nullopt},
      {"2026-02-30T12:00:00+00:00", std::nullopt},
      {"2026-08-04T12:00:00+0300", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso(c.text), c.when) << c.text;
}

TEST(ServiceListeners, AddressesCollideWhenOneBindWouldTakeTheOther) {
  struct Case {
    const char* address;
    const char* host;
    bool collides;
  };
  const Case cases[] = {
      {"0.0.0.0", "127.0.0.1", true},  {"::", "192.168.1.5", true},      {"*", "::1", true},
      {"192.168.1.5", "0.0.0.0", true}, {"::1", "127.0.0.1", true},       {"127.0.0.1", "localhost", true},
      {"192.168.1.5", "192.168.1.5", true}, {"192.168.1.5", "127.0.0.1", false}, {"127.0.0.2", "127.0.0.1", false},
      {"10.0.0.1", "192.168.1.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(collides(c.address, c.host), c.collides) << c.address << " / " << c.host;
}

// The commands are compared in order, since NSSM can only set values on a service already
// installed, and the start comes last so that it runs with them. Both output streams go to one
// file, named as log_tail expects it.
TEST(ServiceAutostart, WindowsGetsFiveNssmCommandsForTheProjectService) {
  const proc::Argv command = {"C:\\stack\\servers\\onec\\.venv\\Scripts\\python.exe", "server.py", "--config-file",
                              "C:\\stack\\etc\\onec.configs.yaml", "--port", "8776"};
  // The last argument names the service outright; the systemd test below leaves it out and gets
  // "mcp-" plus the server's name.
  const auto definition =
      autostart_definition("onec", command, path_from_utf8("C:\\stack\\servers\\onec"), "windows", "mcp-tundrik-onec");
  const Json expected = {
      {"manager", "nssm"},
      {"service", "mcp-tundrik-onec"},
      {"commands",
       {"nssm install mcp-tundrik-onec \"C:\\stack\\servers\\onec\\.venv\\Scripts\\python.exe\" server.py "
        "--config-file C:\\stack\\etc\\onec.configs.yaml --port 8776",
        "nssm set mcp-tundrik-onec AppDirectory \"C:\\stack\\servers\\onec\"",
        "nssm set mcp-tundrik-onec AppStdout \"C:\\stack\\servers\\onec\\onec.out.log\"",
        "nssm set mcp-tundrik-onec AppStderr \"C:\\stack\\servers\\onec\\onec.out.log\"",
        "nssm start mcp-tundrik-onec"}},
  };
  EXPECT_EQ(definition, expected);
}

// The whole unit text is compared, so the order of sections, the blank lines between them and the
// absence of a final line end are all part of the contract.
TEST(ServiceAutostart, ElsewhereAnUnitFileWithoutAFinalLineEnd) {
  const proc::Argv command = {"/srv/stack/servers/onec/.venv/bin/python", "server.py", "--port", "8766"};
  const auto definition = autostart_definition("onec", command, path_from_utf8("/srv/stack/servers/onec"), "linux");
  const Json expected = {
      {"manager", "systemd"},
      {"service", "mcp-onec"},
      {"unit_file", "/etc/systemd/system/mcp-onec.service"},
      {"unit",
       "[Unit]\n"
       "Description=mcp-onec (1C MCP stack)\n"
       "After=network.target\n"
       "\n"
       "[Service]\n"
       "WorkingDirectory=/srv/stack/servers/onec\n"
       "ExecStart=/srv/stack/servers/onec/.venv/bin/python server.py --port 8766\n"
       "Restart=on-failure\n"
       "\n"
       "[Install]\n"
       "WantedBy=default.target"},
  };
  EXPECT_EQ(definition, expected);
}

// Each target has its own quoting rules. For systemd, blanks, quotes and backslashes call for a
// quoted argument, "%" is doubled because it starts a specifier, and "$" is doubled in arguments
// because it starts a variable. WorkingDirectory takes the rest of its line, so blanks there need
// no quotes, but "%" is still doubled.
TEST(ServiceAutostart, ValuesStayOneArgumentEach) {
  struct Case {
    const char* what;
    proc::Argv command;
    std::string directory;
    std::string exec_start;
    std::string working_directory;
  };
  const Case cases[] = {
      {"plain", {"/srv/py", "server.py", "--port", "8766"}, "/srv/onec", "/srv/py server.py --port 8766", "/srv/onec"},
      {"blanks", {"/srv/my stack/py", "a b"}, "/srv/my stack", "\"/srv/my stack/py\" \"a b\"", "/srv/my stack"},
      {"Cyrillic", {"/srv/стек/py", "сервер.py"}, "/srv/стек", "/srv/стек/py сервер.py", "/srv/стек"},
      {"percent", {"/srv/100% ready/py", "50%"}, "/srv/100%", "\"/srv/100%% ready/py\" 50%%", "/srv/100%%"},
      {"quotes", {"/srv/py", "say \"hi\""}, "/srv", "/srv/py \"say \\\"hi\\\"\"", "/srv"},
      {"backslash", {"/srv/py", "C:\\dir"}, "/srv", "/srv/py \"C:\\\\dir\"", "/srv"},
      // In the program's path systemd leaves "$" alone.
      {"dollar", {"/srv/$py", "$HOME"}, "/srv", "/srv/$py $$HOME", "/srv"},
      {"empty argument", {"/srv/py", ""}, "/srv", "/srv/py \"\"", "/srv"},
  };
  for (const auto& c : cases) {
    const auto unit = autostart_definition("onec", c.command, path_from_utf8(c.directory), "linux")["unit"];
    const auto text = unit.get<std::string>();
    // The line ends on both sides of the searched text force a match of the full line; a stray
    // quote or an extra argument would make it fail.
    EXPECT_NE(text.find("\nExecStart=" + c.exec_start + "\n"), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find("\nWorkingDirectory=" + c.working_directory + "\n"), std::string::npos) << c.what << "\n" << text;
  }

  struct WindowsCase {
    const char* what;
    proc::Argv command;
    std::string directory;
    std::string install;
    std::string app_directory;
  };
  // The program and the directory are quoted even without blanks, other arguments only when they
  // need it: "a&b" gets quotes, 50% does not.
  const WindowsCase windows_cases[] = {
      {"blanks and Cyrillic",
       {"C:\\Program Files\\Py\\python.exe", "server.py", "--config", "C:\\стек\\etc\\my config.json"},
       "C:\\стек\\servers\\onec",
       "nssm install S \"C:\\Program Files\\Py\\python.exe\" server.py --config \"C:\\стек\\etc\\my config.json\"",
       "nssm set S AppDirectory \"C:\\стек\\servers\\onec\""},
      {"cmd operators", {"C:\\py.exe", "a&b", "x|y", "50%"}, "C:\\s",
       "nssm install S \"C:\\py.exe\" \"a&b\" \"x|y\" 50%", "nssm set S AppDirectory \"C:\\s\""},
      // A backslash before the closing quote would escape it.
      {"trailing backslash", {"C:\\py.exe", "C:\\out dir\\"}, "C:\\my dir\\",
       "nssm install S \"C:\\py.exe\" \"C:\\out dir\\\\\"", "nssm set S AppDirectory \"C:\\my dir\\\\\""},
  };
  for (const auto& c : windows_cases) {
    const auto commands = autostart_definition("onec", c.command, path_from_utf8(c.directory), "windows", "S")["commands"];
    // Index 0 is the install command and index 1 sets AppDirectory, the order fixed by the full
    // comparison above.
    EXPECT_EQ(commands[0], c.install) << c.what;
    EXPECT_EQ(commands[1], c.app_directory) << c.what;
  }
}

// A value that the target's syntax cannot hold raises ValueError instead of being altered. A lone
// carriage return counts as a line break too. A double quote is refused only for NSSM; the systemd
// rows above escape it. The messages show line breaks as \n and \r, so each stays on one line.
TEST(ServiceAutostart, RefusesWhatCannotBeWrittenSafely) {
  struct Case {
    const char* os;
    proc::Argv command;
    std::string directory;
    std::string error;
  };
  const Case cases[] = {
      {"linux", {"/srv/py", "a\nExecStartPre=/bin/rm -rf /"}, "/srv",
       "cannot write the argument 'a\\nExecStartPre=/bin/rm -rf /' into the systemd unit: it holds a line break, "
       "which would start a line of its own there"},
      {"linux", {"/srv/py"}, "/srv/a\rb",
       "cannot write the working directory '/srv/a\\rb' into the systemd unit: it holds a line break, which would "
       "start a line of its own there"},
      {"windows", {"C:\\py.exe", "x\r\ny"}, "C:\\s",
       "cannot write the argument 'x\\r\\ny' into the NSSM commands: it holds a line break, which would start a "
       "line of its own there"},
      {"windows", {"C:\\py.exe", "say \"hi\""}, "C:\\s",
       "cannot write the argument 'say \"hi\"' into the NSSM commands: it holds a double quote, which no Windows "
       "path and no quoted cmd argument can carry"},
  };
  for (const auto& c : cases) {
    try {
      autostart_definition("onec", c.command, path_from_utf8(c.directory), c.os);
      // Reached only when nothing was thrown; without it a value that is wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << c.error;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace tavrin::stack::service
