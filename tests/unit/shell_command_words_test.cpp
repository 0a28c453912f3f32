#include "tools/shell/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::tools::shell {
namespace {

using Vector = std::vector<std::string>;

TEST(ShellCommandWords, TakesPlainWordsAndQuotes) {
  const struct {
    std::string line;
    Vector words;
    WordRules rules = WordRules::posix;
  } cases[] = {
      {"git status", {"git", "status"}},
      {"  ls\t-la  ", {"ls", "-la"}},
      {"git log --format='%h %s' -n 3", {"git", "log", "--format=%h %s", "-n", "3"}},
      {R"(git commit -m "it's done")", {"git", "commit", "-m", "it's done"}},
      {R"(a'b'"c"d)", {"abcd"}},
      {"ls '' x", {"ls", "", "x"}},
      {R"(grep 'a\.b;$x')", {"grep", R"(a\.b;$x)"}},  // single quotes hold everything literally
      {"ls Привет", {"ls", "Привет"}},
      {"git log stash@{0} x=1 a%b!c", {"git", "log", "stash@{0}", "x=1", "a%b!c"}},
      {R"(C:\Tools\git.exe log C:\dir\)", {R"(C:\Tools\git.exe)", "log", R"(C:\dir\)"}, WordRules::windows},
      {R"("C:\Program Files\Git\cmd\git.exe" "a\"b)", {R"(C:\Program Files\Git\cmd\git.exe)", R"(a\b)"},
       WordRules::windows},
  };
  for (const auto& c : cases) {
    const Words words = split_words(c.line, c.rules);
    EXPECT_TRUE(words.taken()) << c.line << ": " << words.refusal;
    EXPECT_EQ(words.words, c.words) << c.line;
  }
}

// Every line an allowlist in front of a shell let through to another program,
// and the shell's other devices: each refused, naming what and where.
TEST(ShellCommandWords, RefusesWhatOnlyAShellReads) {
  const struct {
    std::string line;
    std::string named;  // the character as the refusal names it, with its position
    WordRules rules = WordRules::posix;
  } cases[] = {
      {"X=/ls touch /tmp/p", "'=' at position 2"},
      {"IFS=/ls touch /tmp/p", "'=' at position 4"},
      {"X=/git sh -c 'touch /tmp/p'", "'=' at position 2"},
      {"'X=1' ls", "'=' at position 3"},
      {"</bin/ls touch /tmp/p", "'<' at position 1"},
      {"ls #\rls '\ntouch /tmp/p\n#'", "'#' at position 4"},
      {"ls '\r'", "'\\r' (U+000D) at position 5"},
      {"ls x\ny", "'\\n' (U+000A) at position 5"},
      {std::string("ls a\0b", 6), "'\\x00' (U+0000) at position 5"},
      {"ls \xC2\x85", "(U+0085) at position 4"},
      {"ls \u2028", "(U+2028) at position 4"},
      {R"(X="touch /tmp/p /ls"; $X/ls)", "'=' at position 2"},
      {"$X/ls", "'$' at position 1"},
      {"ls >$null", "'>' at position 4"},
      {"ls >NUL", "'>' at position 4"},
      {"ls /tmp/?/ls", "'?' at position 9"},
      {"ls *", "'*' at position 4"},
      {"ls ~root", "'~' at position 4"},
      {"ls [ab]", "'[' at position 4"},
      {"ls a;b", "';' at position 5"},
      {"ls a&b", "'&' at position 5"},
      {"ls a|b", "'|' at position 5"},
      {"ls (b)", "'(' at position 4"},
      {"ls `id`", "'`' at position 4"},
      {R"x(ls "$(id)")x", "'$' at position 5"},
      {R"(ls "`id`")", "'`' at position 5"},
      {R"(ls "a\"b")", "'\\\\' at position 6"},
      {R"(ls a\;b)", "'\\\\' at position 5"},
      {"ls 'a\tb'", "'\\t' (U+0009) at position 6"},
      {R"(dir "%x%" a&b)", "'&' at position 12", WordRules::windows},
  };
  for (const auto& c : cases) {
    const Words words = split_words(c.line, c.rules);
    ASSERT_FALSE(words.taken()) << c.line;
    EXPECT_NE(words.refusal.find(c.named), std::string::npos) << c.line << ": " << words.refusal;
    EXPECT_NE(words.refusal.find("pass force=true to run the line through the shell"), std::string::npos);
  }
  EXPECT_NE(split_words("ls 'open").refusal.find("opens a quote at position 4 and never closes it"),
            std::string::npos);
  EXPECT_NE(split_words("   ").refusal.find("holds no program"), std::string::npos);
  EXPECT_NE(split_words("ls \xFF").refusal.find("not UTF-8 (byte offset 3)"), std::string::npos);
}

TEST(ShellCommandWords, JoinedWordsReadBackTheSame) {
  const Vector cases[] = {
      {"git", "log", "--format=%h %s"},
      {"ls", "", "it's", "a\"b", "a\\b", "$HOME", "*", "Привет", "x=1"},
      {"printf", "'", "''", "\"'\""},
  };
  for (const auto& words : cases) {
    const std::string line = join_words(words);
    const Words back = split_words(line);
    EXPECT_TRUE(back.taken()) << line << ": " << back.refusal;
    EXPECT_EQ(back.words, words) << line;
    EXPECT_EQ(split_words(line, WordRules::windows).words, words) << line;
  }
}

}  // namespace
}  // namespace tavrin::tools::shell
