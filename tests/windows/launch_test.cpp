#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "proc/launch_windows.h"
#include "proc/process_tree.h"
#include "proc/wide_windows.h"
#include "windows_test_support.h"

namespace tavrin::proc::win {
namespace {

TEST(WindowsCommandLine, QuotesAsTheCRuntimeReadsBack) {
  struct Case {
    std::wstring argument;
    std::wstring quoted;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      {L"", L"\"\""},
      {L"two words", L"\"two words\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\dir with blank\\", L"\"C:\\dir with blank\\\\\""},
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
      {L"tab\there", L"\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.argument), c.quoted) << narrow(c.argument);
}

// Whatever the arguments, the system's own parser gives them back unchanged.
TEST(WindowsCommandLine, SurvivesTheSystemParser) {
  const Argv args = {R"(C:\Program Files\app.exe)", "", "a b", R"(x\"y)", R"(end\)", R"(dir\ )",
                     "Путь с пробелом", R"(\\server\share\)", R"(""")"};
  const std::wstring line = command_line(args);
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(args.size())) << narrow(line);
  // The first token is the program, read by CreateProcess's own rules; the
  // rest by the C runtime's.
  for (int i = 1; i < count; ++i) EXPECT_EQ(narrow(parsed[i]), args[static_cast<std::size_t>(i)]);
  LocalFree(parsed);
}

// The argument vector run_shell starts without a shell: a program whose path
// holds blanks and Cyrillic, started by that path, gets every argument back
// as it was, quotes, backslashes and Cyrillic included.
TEST(WindowsCommandLine, AProgramStartedFromItsArgumentsGetsThemBack) {
  const tavrin::proc::testing::TempDir dir;
  const auto program = dir.path() / path_from_utf8("Папка с пробелом") / path_from_utf8("helper cmdline.exe");
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(path_from_utf8(tavrin::proc::testing::helper("helper_cmdline")), program);
  const Argv args = {path_to_utf8(program), R"(say "hi")", R"(C:\dir with blank\)", R"(a\\"b)", "Привет мир", ""};
  const auto output = dir.path() / "line.txt";
  auto tree = ProcessTree::start(args, {.output_file = output});
  EXPECT_EQ(tree.wait(std::chrono::seconds(30)), 0);
  tree.close();
  const std::wstring line = widen(tavrin::proc::testing::read_file(output));
  int count = 0;
  wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(args.size())) << narrow(line);
  for (int i = 1; i < count; ++i) EXPECT_EQ(narrow(parsed[i]), args[static_cast<std::size_t>(i)]);
  LocalFree(parsed);
}

TEST(WindowsCommandLine, ShellLineIsHandedOverUntouched) {
  EXPECT_EQ(shell_command_line(R"("C:\Program Files\py.exe" -m "my app")"),
            LR"(cmd.exe /d /s /c ""C:\Program Files\py.exe" -m "my app"")");
}

}  // namespace
}  // namespace tavrin::proc::win

namespace tavrin::proc::win {
namespace {

TEST(WindowsWide, RoundTripsBeyondTheBasicPlane) {
  const std::string text = "Привет, 1С: 😀";
  EXPECT_EQ(narrow(widen(text)), text);
  EXPECT_EQ(widen("Я"), L"\u042F");
}

}  // namespace
}  // namespace tavrin::proc::win
