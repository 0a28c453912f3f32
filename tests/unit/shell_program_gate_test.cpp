#include "tools/shell/program_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/paths.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tavrin::tools::shell {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// A host with its programs in bin/, a stranger's same-named ones in drop/
// (where a clone could put them) and a working directory holding one too.
struct Host {
  TempDir top;
  fs::path bin = top.path() / "bin";
  fs::path drop = top.path() / "drop";
  fs::path work = top.path() / "work";

  Host() {
    for (const auto& dir : {bin, drop, work})
      for (const char* name : {"git", "ls", "touch", "tool"}) program(dir / name);
  }
  static void program(const fs::path& file) {
    test_support::write_file(file, "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
  }
  ProgramLookup lookup() const { return {".:" + path_to_utf8(drop.filename()) + ":" + path_to_utf8(bin), {""}}; }
};

TEST(ShellProgramGate, ResolvesOnlyWhatTheAllowlistNames) {
  const Host host;
  const std::vector<std::string> allowlist{"git", "ls", path_to_utf8(host.drop / "tool")};
  const auto admitted = [&](const std::string& line) { return admit(line, allowlist, host.work, host.lookup()); };

  // A bare name: the first absolute PATH directory that holds it, never the
  // relative entries (".", "drop") that would find the working directory's.
  const auto ls = admitted("ls -la 'a b'");
  ASSERT_TRUE(ls.admitted()) << ls.refusal;
  EXPECT_EQ(ls.argv, (proc::Argv{path_to_utf8(host.bin / "ls"), "-la", "a b"}));
  // By path only what the operator wrote as a path, however the caller spells it.
  for (const auto& line : {path_to_utf8(host.drop / "tool"), path_to_utf8(host.drop / ".." / "drop" / "tool"),
                           std::string("../drop/tool")}) {
    const auto tool = admitted(line + " x");
    ASSERT_TRUE(tool.admitted()) << line << ": " << tool.refusal;
    EXPECT_EQ(fs::canonical(path_from_utf8(tool.argv.front())), fs::canonical(host.drop / "tool"));
  }

  const struct {
    std::string line;
    std::string refusal;
  } refused[] = {
      {"touch /tmp/p", "program 'touch' is not in shell_allowlist (['"},
      {path_to_utf8(host.drop / "ls"), "is not an absolute path shell_allowlist names"},
      {"./ls", "is not an absolute path shell_allowlist names"},
      {path_to_utf8(host.bin / "ls"), "is not an absolute path shell_allowlist names"},
      {"tool", "program 'tool' is not in shell_allowlist"},  // not on PATH as the listed file
      {"X=/ls touch /tmp/p", "'=' at position 2"},
      {"git -c alias.x='!touch /tmp/p' x", "git option '-c' is refused without force"},
  };
  for (const auto& [line, refusal] : refused) {
    const auto answer = admitted(line);
    ASSERT_FALSE(answer.admitted()) << line;
    EXPECT_NE(answer.refusal.find(refusal), std::string::npos) << line << ": " << answer.refusal;
    EXPECT_TRUE(answer.argv.empty());
  }
  EXPECT_NE(admit("ls", {"ls"}, host.work, {"", {""}}).refusal.find("was not found on PATH"), std::string::npos);
}

TEST(ShellProgramGate, GitArgumentPolicy) {
  const std::vector<std::string> refused[] = {
      {"-c", "alias.x=!touch /tmp/p", "x"},
      {"--config-env=core.pager=X", "log"},
      {"-C", "/tmp", "status"},
      {"--git-dir=/tmp/evil/.git", "log"},
      {"--work-tree", "/tmp", "status"},
      {"--exec-path=/tmp/evil", "status"},
      {"clone", "-u", "/tmp/evil", "src", "dst"},
      {"clone", "-qu/tmp/evil", "src", "dst"},
      {"fetch", "--upload-pack=/tmp/evil"},
      {"fetch", "--upload-p=/tmp/evil"},  // git takes abbreviations
      {"push", "--receive-pack=/tmp/evil"},
      {"clone", "--config", "core.fsmonitor=touch /tmp/p", "src"},
      {"clone", "--template=/tmp/hooks", "src"},
      {"clone", "ext::sh -c touch% /tmp/p", "dst"},
      {"rebase", "-x", "touch /tmp/p", "HEAD~1"},
      {"rebase", "--exec=touch /tmp/p"},
      {"archive", "--exec=/tmp/evil", "--remote=x"},
      {"grep", "-O", "touch", "x"},
      {"log", "--output=.git/config"},
      {"config", "alias.x", "!touch /tmp/p"},
      {"config", "core.fsmonitor", "touch /tmp/p"},
      {"submodule", "foreach", "touch /tmp/p"},
      {"bisect", "run", "touch", "/tmp/p"},
      {"difftool", "-x", "touch"},
      {"filter-branch", "--tree-filter", "touch /tmp/p"},
      {"log", "--help"},
  };
  for (const auto& args : refused) EXPECT_TRUE(git_refusal(args)) << args.front() << " " << args.at(1);
  const std::vector<std::string> allowed[] = {
      {"status", "--short"}, {"log", "--oneline", "-n", "3"}, {"diff", "--cached"},
      {"config", "--get", "user.name"}, {"config", "--list"}, {"commit", "-m", "fix the -c handling"},
      {"clone", "https://example.org/r.git", "dst"}, {"show", "stash@{0}"},
  };
  for (const auto& args : allowed) EXPECT_FALSE(git_refusal(args)) << args.front() << " " << args.at(1);
}

TEST(ShellProgramGate, EnvironmentHasNoKeyAndGitNoConfiguration) {
  test_support::ScopedEnv env;
  env.set("MCP_TAVRIN_KEY", "store-key");
  env.set("MCP_TAVRIN_HTTP_TOKEN", "http-token");
  env.set("GIT_DIR", "/tmp/evil/.git");
  env.set("GIT_SSH_COMMAND", "touch /tmp/p");
  const Host host;
  const auto ls = admit("ls", {"ls", "git"}, host.work, host.lookup());
  ASSERT_TRUE(ls.admitted());
  EXPECT_FALSE(ls.env.contains("MCP_TAVRIN_KEY"));
  EXPECT_FALSE(ls.env.contains("MCP_TAVRIN_HTTP_TOKEN"));
  EXPECT_EQ(ls.env.at("GIT_DIR"), "/tmp/evil/.git");  // only git's own run loses them

  const auto git = admit("git status", {"ls", "git"}, host.work, host.lookup());
  ASSERT_TRUE(git.admitted()) << git.refusal;
  EXPECT_FALSE(git.env.contains("MCP_TAVRIN_KEY"));
  EXPECT_FALSE(git.env.contains("GIT_DIR"));
  EXPECT_FALSE(git.env.contains("GIT_SSH_COMMAND"));
  EXPECT_EQ(git.env.at("GIT_CONFIG_NOSYSTEM"), "1");
  EXPECT_EQ(git.env.at("GIT_CONFIG_GLOBAL"), "/dev/null");
  EXPECT_EQ(git.env.at("GIT_ALLOW_PROTOCOL"), "file:git:http:https:ssh");
}

}  // namespace
}  // namespace tavrin::tools::shell
