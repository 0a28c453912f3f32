#include "tools/shell/command_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavrin::tools::shell {
namespace {

TEST(ShellCommandGate, ProgramNameOfACommand) {
  const struct {
    std::string command;
    std::string name;
  } cases[] = {
      {R"("C:\Program Files\Git\cmd\git.EXE" status)", "git"},
      {"  git status", "git"},
      {"/usr/bin/Git.exe log", "git"},
      {R"(C:\Windows\System32\PING.exe -n 1 host)", "ping"},
      {R"("unbalanced\git.exe status)", "git"},  // split at blanks: the token is "unbalanced\git.exe
      {"", ""},
      {"   ", ""},
      {"git.exe.bak", "git.exe.bak"},
      {"ПРОГРАММА.EXE", "программа"},
  };
  for (const auto& [command, name] : cases) EXPECT_EQ(program_name(command), name) << command;
}

TEST(ShellCommandGate, KindsAndTheAllowlistAsShown) {
  EXPECT_EQ(resolve_kind("powershell"), "powershell");
  EXPECT_EQ(resolve_kind("bash"), std::nullopt);
  EXPECT_EQ(allowlist_text({"ping", "git"}), "['git', 'ping']");
}

}  // namespace
}  // namespace tavrin::tools::shell
