#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "proc/launch_windows.h"
#include "proc/wide_windows.h"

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
