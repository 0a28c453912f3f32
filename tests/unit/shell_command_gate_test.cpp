#include "tools/shell/command_gate.h"

#include <gtest/gtest.h>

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

TEST(ShellCommandGate, CommandsOfALine) {
  EXPECT_EQ(split_commands("git status && git log || echo x; ls | wc -l & \n pwd", ShellKind::sh),
            (std::vector<std::string>{"git status ", " git log ", " echo x", " ls ", " wc -l ", " pwd"}));
  EXPECT_EQ(split_commands(R"(git log "a|b" 'c;d')", ShellKind::sh),
            (std::vector<std::string>{R"(git log "a|b" 'c;d')"}));
  // cmd reads a single quote literally.
  EXPECT_EQ(split_commands("git log 'c&d'", ShellKind::cmd), (std::vector<std::string>{"git log 'c", "d'"}));
  EXPECT_EQ(split_commands("git status &", ShellKind::cmd), (std::vector<std::string>{"git status "}));
}

TEST(ShellCommandGate, AllowlistTable) {
  const std::vector<std::string> git_ping{"ping", "git"};
  const std::vector<std::string> none{};
  const struct {
    std::string command;
    ShellKind shell;
    const std::vector<std::string>& allowlist;
    std::string refusal;  // empty: allowed
  } cases[] = {
      {R"("C:\Program Files\Git\cmd\git.EXE" status)", ShellKind::cmd, git_ping, ""},
      {"git status & ping -n 1 host", ShellKind::cmd, git_ping, ""},
      {"git status & cmd /c del x", ShellKind::cmd, git_ping, "program 'cmd' is not in"},
      {"cmd /c del x", ShellKind::cmd, git_ping, "program 'cmd' is not in"},
      {"git log | findstr x", ShellKind::cmd, git_ping, "program 'findstr' is not in"},
      {"git log | grep x && rm -rf y", ShellKind::sh, git_ping, "program 'grep' is not in"},
      {"git log\nrm -rf y", ShellKind::sh, git_ping, "program 'rm' is not in"},
      {"git log\rrm -rf y", ShellKind::powershell, git_ping, "program 'rm' is not in"},
      {"git status;rm x", ShellKind::powershell, git_ping, "program 'rm' is not in"},
      {R"(git log "a|b")", ShellKind::cmd, git_ping, ""},
      {R"(git log "a|b")", ShellKind::sh, git_ping, ""},
      {"git log 'a|b'", ShellKind::sh, git_ping, ""},
      {"git log 'a|b'", ShellKind::cmd, git_ping, "program \"b'\" is not in"},
      // An escaped quote opens nothing, so what follows it is not hidden.
      {R"(git log \" ; rm x ; \")", ShellKind::sh, git_ping, "program 'rm' is not in"},
      {R"(git log "a\" ; rm x" ; rm y)", ShellKind::sh, git_ping, "program 'rm' is not in"},
      {R"(git log ^" & del x & ^")", ShellKind::cmd, git_ping, "program 'del' is not in"},
      {"git log `\" ; rm x ; `\"", ShellKind::powershell, git_ping, "program 'rm' is not in"},
      // PowerShell closes a string with any of its double quotes.
      {"git log \"a\u201C ; rm x", ShellKind::powershell, git_ping, "program 'rm' is not in"},
      // An escaped separator is still a separator.
      {"git log ^& del x", ShellKind::cmd, git_ping, "program 'del' is not in"},
      {R"(git log \; rm x)", ShellKind::sh, git_ping, "program 'rm' is not in"},
      {"echo $(id)", ShellKind::sh, git_ping, "a command substitution ('$(')"},
      {"git log $(id)", ShellKind::sh, git_ping, "a command substitution ('$(')"},
      {"git log \"$(id)\"", ShellKind::sh, git_ping, "a command substitution ('$(')"},
      {"git log `id`", ShellKind::sh, git_ping, "a command substitution ('`')"},
      {"git diff <(ls) x", ShellKind::sh, git_ping, "a process substitution"},
      {"git log \"$(rm x)\"", ShellKind::powershell, git_ping, "a command substitution ('$(')"},
      {"git log (Remove-Item x)", ShellKind::powershell, git_ping, "a subexpression"},
      {"git log @(Remove-Item x)", ShellKind::powershell, git_ping, "a subexpression"},
      {"git log \"(a)\"", ShellKind::powershell, git_ping, ""},
      // Where the shell reads quotes by other rules, what follows could hide.
      {"git log # '\nrm x", ShellKind::sh, git_ping, "a comment holding a quote ('#')"},
      {"git log # '\nrm x", ShellKind::powershell, git_ping, "a comment holding a quote ('#')"},
      {"git log -m '#1'", ShellKind::sh, git_ping, ""},
      {"git log # no quote here", ShellKind::sh, git_ping, ""},
      {"git log <<EOF\n'\nEOF\nrm x", ShellKind::sh, git_ping, "a here-document ('<<')"},
      {"git log $'\\'' ; rm x", ShellKind::sh, git_ping, "an ANSI-C quoted string"},
      {"git log \"${x//'\"'/y}\" ; rm z", ShellKind::sh, git_ping, "a parameter expansion ('${')"},
      {"git log <# ' #> ; rm x", ShellKind::powershell, git_ping, "a comment holding a quote"},
      {"git log <#\n'\n#>; rm x", ShellKind::powershell, git_ping, "a block comment ('<#')"},
      {"git log @'\n'\n'@ ; rm x", ShellKind::powershell, git_ping, "a here-string"},
      {"git --% ' | rm x", ShellKind::powershell, git_ping, "the stop-parsing token ('--%')"},
      {"git log $HOME", ShellKind::sh, git_ping, ""},
      {"echo %PATH%", ShellKind::cmd, git_ping, "a variable expansion ('%...%')"},
      {"git log %X%", ShellKind::cmd, git_ping, "a variable expansion ('%...%')"},
      {"git log !X!", ShellKind::cmd, git_ping, "a delayed expansion ('!...!')"},
      {"git log --format=%h", ShellKind::cmd, git_ping, ""},
      {"git log > out.txt", ShellKind::sh, git_ping, "a redirection into a file ('>')"},
      {"git log >> out.txt", ShellKind::cmd, git_ping, "a redirection into a file ('>')"},
      {"git log 2>err.txt", ShellKind::sh, git_ping, "a redirection into a file ('>')"},
      {"git log >&out.txt", ShellKind::sh, git_ping, "a redirection into a file ('>')"},
      {"git log >| out.txt", ShellKind::sh, git_ping, "a redirection into a file ('>')"},
      {"git log > /dev/null", ShellKind::sh, git_ping, ""},
      {"git log 2>&1", ShellKind::sh, git_ping, ""},
      {"git log 2>&1 | ping x", ShellKind::sh, git_ping, ""},
      {"git log &>/dev/null rm -rf y", ShellKind::sh, git_ping, "program 'null' is not in"},
      {"git log >NUL 2>&1", ShellKind::cmd, git_ping, ""},
      {"git log 2>nul", ShellKind::cmd, git_ping, ""},
      {"git log > $Null", ShellKind::powershell, git_ping, ""},
      {"git log >nul.txt", ShellKind::cmd, git_ping, "a redirection into a file ('>')"},
      {"git log < input.txt", ShellKind::sh, git_ping, ""},
      {"", ShellKind::sh, git_ping, "program '' is not in"},
      // An empty allowlist lets everything through.
      {"git status & cmd /c del x", ShellKind::cmd, none, ""},
      {"echo $(id) `id` > out.txt", ShellKind::sh, none, ""},
      {"echo %PATH% > out.txt", ShellKind::cmd, none, ""},
  };
  for (const auto& [command, shell, allowlist, refusal] : cases) {
    const auto verdict = judge(command, shell, allowlist);
    EXPECT_EQ(verdict.allowed, refusal.empty()) << command << "\n" << verdict.refusal;
    if (refusal.empty()) continue;
    EXPECT_NE(verdict.refusal.find(refusal), std::string::npos) << command << "\n" << verdict.refusal;
    EXPECT_TRUE(verdict.refusal.ends_with("shell_allowlist (['git', 'ping']); pass force=true to run it anyway") ||
                verdict.refusal.find("beyond shell_allowlist (['git', 'ping']); pass force=true to run it anyway") !=
                    std::string::npos)
        << verdict.refusal;
  }
}

TEST(ShellCommandGate, RefusalsNameTheFirstProgramAndTheSortedList) {
  const auto verdict = judge("git status & cmd /c del x | findstr y", ShellKind::cmd, {"ping", "git"});
  EXPECT_EQ(verdict.program, "git");
  EXPECT_EQ(verdict.refusal,
            "program 'cmd' is not in shell_allowlist (['git', 'ping']); pass force=true to run it anyway");
  EXPECT_EQ(judge("git log > out.txt", ShellKind::sh, {"git"}).refusal,
            "the command line holds a redirection into a file ('>'), which could run or write beyond shell_allowlist "
            "(['git']); pass force=true to run it anyway");
  // The program named in the answer is the first command's, allowed or not.
  EXPECT_EQ(judge("& git status", ShellKind::powershell, {}).program, "git");
}

}  // namespace
}  // namespace tavrin::tools::shell
