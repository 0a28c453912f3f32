#include <gtest/gtest.h>

#include "proc/process.h"

namespace tavrin::proc {
namespace {

TEST(WindowsDisplay, QuotesOnlyArgumentsWithBlanks) {
  struct Case {
    Argv args;
    std::string line;
  };
  const Case cases[] = {
      {{"git", "clone", R"(C:\Program Files\repo)"}, R"(git clone "C:\Program Files\repo")"},
      {{"cmd", "/c", R"(a"b)", R"(tail\)"}, R"(cmd /c a"b tail\)"},
      {{"echo", "Привет мир"}, "echo \"Привет мир\""},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.args), c.line);
}

}  // namespace
}  // namespace tavrin::proc
