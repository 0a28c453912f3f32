#include "proc/argv_quoting.h"

#include <gtest/gtest.h>

namespace tavrin::proc {
namespace {

TEST(WindowsQuoting, ArgumentsComeBackAsTheyWere) {
  const Argv cases[] = {
      {R"(C:\Program Files\Git\cmd\git.exe)", "log", "--format=%h %s"},
      {R"(C:\Tools\ls.exe)", "", "a b", R"(x\"y)", R"(end\)", R"(dir with blank\)", R"(\\server\share\)",
       R"(""")", "Путь с пробелом", "tab\there", R"(a\\\"b)"},
  };
  for (const auto& args : cases) {
    const std::string line = windows_command_line(args);
    EXPECT_EQ(windows_split_command_line(line), args) << line;
  }
  EXPECT_EQ(windows_quote_argument(R"(say "hi")"), R"("say \"hi\"")");
  EXPECT_EQ(windows_quote_argument(R"(C:\dir with blank\)"), R"("C:\dir with blank\\")");
  EXPECT_EQ(windows_command_line({R"(C:\Program Files\x.exe)", "a"}), R"("C:\Program Files\x.exe" a)");
}

}  // namespace
}  // namespace tavrin::proc
