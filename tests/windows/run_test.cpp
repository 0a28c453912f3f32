/*
 * Checks run(), which waits for a program and returns a JSON record, and spawn_detached(), which
 * returns a process id and leaves the output in a log. helper_output plays the program: it prints
 * given bytes, its arguments, its directory or a variable, so the tests can compare exactly what
 * went in with what came out. A missing program is an error entry in the record for run() but an
 * exception for spawn_detached().
 */
#include <windows.h>

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/errors.h"
#include "proc/process.h"
#include "proc/wide_windows.h"
#include "windows_test_support.h"

namespace tavrin::proc {
namespace {

using namespace std::chrono_literals;

using testing::helper;

// The ordered JSON type keeps insertion order, so comparing these names checks the order of the
// fields as well as their presence.
std::vector<std::string> keys(const nlohmann::ordered_json& record) {
  std::vector<std::string> names;
  for (const auto& item : record.items()) names.push_back(item.key());
  return names;
}

// Lets arbitrary bytes travel as a plain argument: "\n" becomes "0a". The bytes are read as
// unsigned, since a negative char would not format as two digits.
std::string hex(std::string_view bytes) {
  std::string text;
  for (const unsigned char c : bytes) text += fmt::format("{:02x}", c);
  return text;
}

TEST(WindowsRun, DryRunStartsNothing) {
  // The program does not exist, yet no error is expected, because a dry run must not try to start
  // it.
  const auto record = run({"no-such-program", "an arg"}, {.cwd = std::filesystem::path("C:\\work"), .execute = false});
  EXPECT_EQ(keys(record), (std::vector<std::string>{"executed", "command", "cwd"}));
  EXPECT_EQ(record["command"], "no-such-program \"an arg\"");
  EXPECT_FALSE(run({"x"}, {.execute = false})["cwd"].is_string());
}

TEST(WindowsRun, JoinsOutputThenErrorTrimmedWithTheExitCode) {
  const auto record = run({helper("helper_output"), "print", hex("  out\r\n"), hex("err\r\n\r\n"), "3"});
  EXPECT_EQ(keys(record), (std::vector<std::string>{"executed", "command", "returncode", "success", "output"}));
  EXPECT_EQ(record["returncode"], 3);
  EXPECT_EQ(record["success"], false);
  // The streams are joined before trimming: the line break after "out" is now inside the text and
  // stays, while the leading blanks and the final breaks go.
  EXPECT_EQ(record["output"], "out\r\nerr");
}

TEST(WindowsRun, DecodesEachStreamOnItsOwn) {
  // Standard output in the OEM page of a Russian host, standard error in UTF-8.
  const auto record = run({helper("helper_output"), "print", "8aa0e2a0abaea3", hex(" ошибка"), "0"});
  EXPECT_EQ(record["success"], true);
  // The first word is predictable only where the host's OEM page is 866; the UTF-8 half must come
  // out right on every host, so it is checked outside the condition.
  if (GetOEMCP() == 866) {
    EXPECT_EQ(record["output"], "Каталог ошибка");
  }
  EXPECT_TRUE(record["output"].get<std::string>().ends_with(" ошибка"));
}

TEST(WindowsRun, KeepsTheLast4000Characters) {
  std::string text;
  // Each number takes six characters, so the loop stops at 10002. Trimming the last blank leaves
  // 10001, and the kept part starts at offset 6001. The numbers differ, so a cut shifted by one
  // character shows.
  for (int i = 0; text.size() < 10000; ++i) text += fmt::format("{:05d} ", i);
  const auto record = run({helper("helper_output"), "print", hex(text), "", "0"});
  const std::string trimmed = text.substr(0, text.size() - 1);
  EXPECT_EQ(record["output"], trimmed.substr(trimmed.size() - 4000));
}

TEST(WindowsRun, BoundsTheCaptureOfAHugeOutput) {
  const auto record = run({helper("helper_output"), "flood", "100000000"});
  ASSERT_EQ(record["success"], true) << record.dump();
  const std::string output = record["output"];
  EXPECT_EQ(output.size(), 4000u);
  // The end marker proves that the tail was kept while the rest was dropped.
  EXPECT_TRUE(output.ends_with("xxxEND"));
}

TEST(WindowsRun, PassesArgumentsDirectoryAndEnvironment) {
  // Each value breaks careless quoting in its own way: a blank splits, an inner quote ends the
  // argument, a final backslash can escape a closing quote, and an empty one vanishes.
  const Argv tricky = {"two words", R"(quote"inside)", R"(trailing\)", "", "Кириллица"};
  Argv args = {helper("helper_output"), "args"};
  args.insert(args.end(), tricky.begin(), tricky.end());
  std::string expected;
  for (const auto& arg : tricky) expected += arg + "\n";
  // run() trims the output, so the line feed after the last argument is not expected.
  expected.pop_back();
  // The empty argument's empty line is inside the text, so trimming keeps it.
  EXPECT_EQ(run(args)["output"], expected);

  testing::TempDir dir;
  const auto cwd = dir.path() / L"каталог";
  std::filesystem::create_directories(cwd);
  EXPECT_EQ(run({helper("helper_output"), "cwd"}, {.cwd = cwd})["output"], win::narrow(cwd.native()));

  Environment env = {{"TAVRIN_PROBE", "значение"}, {"SystemRoot", "C:\\windows"}};
  EXPECT_EQ(run({helper("helper_output"), "env", "TAVRIN_PROBE"}, {.env = env})["output"], "значение");
}

TEST(WindowsRun, MissingProgramGivesTheSystemText) {
  const auto record = run({"no-such-program-tavrin", "x"});
  EXPECT_EQ(keys(record), (std::vector<std::string>{"executed", "command", "success", "error"}));
  EXPECT_EQ(record["success"], false);
  // Windows words this message in the system's language, so the expected text is asked from the
  // system too.
  EXPECT_EQ(record["error"], windows_error_code(ERROR_FILE_NOT_FOUND).message());
}

TEST(WindowsRun, MissingDirectoryIsAFileError) {
  // A bad working directory throws, unlike a missing program, which is reported in the record.
  EXPECT_THROW(run({helper("helper_output"), "cwd"}, {.cwd = std::filesystem::path(L"C:\\no\\such\\dir")}),
               std::filesystem::filesystem_error);
}

TEST(WindowsRun, TimeoutEndsTheProgram) {
  const auto record = run({helper("helper_sleep"), "60"}, {.timeout = 2s});
  EXPECT_EQ(keys(record), (std::vector<std::string>{"executed", "command", "success", "error"}));
  EXPECT_EQ(record["error"], "timed out after 2s");
}

TEST(WindowsSpawnDetached, AppendsBothStreamsToTheLog) {
  testing::TempDir dir;
  // The test does not create the logs directory, so spawn_detached has to.
  const auto log = dir.path() / "logs" / "server.log";
  const DetachedOptions options{.log_file = log};
  const Pid first = spawn_detached({helper("helper_output"), "print", hex("one\n"), hex("two\n"), "0"}, options);
  // Waiting for the first program fixes the order of the lines in the log; the second must append
  // to them, not replace them.
  EXPECT_TRUE(testing::gone_within(first, 10000));
  const Pid second = spawn_detached({helper("helper_output"), "print", hex("three\n"), "", "0"}, options);
  EXPECT_TRUE(testing::gone_within(second, 10000));
  EXPECT_EQ(testing::read_file(log), "one\ntwo\nthree\n");
}

TEST(WindowsSpawnDetached, ShellLineKeepsAQuotedPathWithBlanks) {
  testing::TempDir dir;
  const auto spaced = dir.path() / "dir with blank";
  std::filesystem::create_directories(spaced);
  std::filesystem::copy_file(testing::test_bin_dir() / "helper_output.exe", spaced / "helper_output.exe");
  const auto log = dir.path() / "shell.log";
  const auto out = spaced / "out file.txt";
  // The program's output goes to a file of the shell's own redirection: the
  // quoted paths must reach cmd.exe as written. The shell's own echo goes to the log.
  const std::string line = "\"" + win::narrow((spaced / "helper_output.exe").native()) +
                           "\" args \"a b\" c > \"" + win::narrow(out.native()) + "\" & echo done";
  const Pid pid = spawn_detached({line}, {.log_file = log, .shell = true});
  EXPECT_TRUE(testing::gone_within(pid, 10000));
  // Only the start is compared, because cmd.exe ends its echo with a line break of its own.
  EXPECT_TRUE(testing::read_file(log).starts_with("done")) << testing::read_file(log);
  // Wine's cmd.exe without a console hands the programs it starts no usable
  // standard handles (they fail to write even to its own redirection).
  if (testing::under_wine()) GTEST_SKIP() << "wine: a detached cmd.exe's children cannot write";
  EXPECT_EQ(testing::read_file(out), "a b\nc\n");
}

TEST(WindowsSpawnDetached, MissingProgramIsAFileError) {
  testing::TempDir dir;
  EXPECT_THROW(spawn_detached({"no-such-program-tavrin"}, {.log_file = dir.path() / "x.log"}),
               std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace tavrin::proc
