#include "core/shell_allowlist.h"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/platform.h"

namespace tavrin {
namespace {

// An absolute path on this system.
std::string absolute(const std::string& posix, const std::string& windows) { return kWindowsHost ? windows : posix; }

TEST(ShellAllowlist, LaunchersNeedTheOperatorsConsent) {
  const struct {
    std::string written;
    std::string kind;
  } launchers[] = {
      {"sh", "a shell"},          {"bash", "a shell"},        {absolute("/bin/dash", R"(C:\msys\bin\dash.exe)"), "a shell"},
      {"cmd.exe", "a shell"},     {"pwsh", "a shell"},        {"PowerShell", "a shell"},
      {"python3", "an interpreter"}, {"python3.11", "an interpreter"}, {absolute("/usr/bin/perl", R"(C:\Perl\bin\perl.exe)"), "an interpreter"},
      {"node", "an interpreter"}, {"env", "a program that starts the program it is given"},
      {"xargs", "a program that starts the program it is given"},
      {"find", "a program that starts the program it is given"},
      {"sudo", "a program that starts the program it is given"},
      {"rundll32", "a program that starts the program it is given"},
      {"mshta", "an interpreter"},
      {"deploy.bat", "a script run by an interpreter"},
  };
  for (const auto& [written, kind] : launchers) {
    try {
      parse_allowlist_entry(written);
      ADD_FAILURE() << written << " was taken without the marker";
    } catch (const ValueError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("is " + kind), std::string::npos) << message;
      EXPECT_NE(message.find("write it as 'launcher:"), std::string::npos) << message;
    }
    const auto entry = parse_allowlist_entry("launcher:" + written);
    EXPECT_TRUE(entry.launcher);
    EXPECT_EQ(entry.program, written);
  }
  for (const std::string plain : {"git", "ls", "ping", "pythonic-report", "shred", "envoy"})
    EXPECT_FALSE(parse_allowlist_entry(plain).launcher) << plain;
}

TEST(ShellAllowlist, NamesOrAbsolutePathsOnly) {
  EXPECT_TRUE(parse_allowlist_entry(absolute("/usr/bin/git", R"(C:\Program Files\Git\cmd\git.exe)")).is_path);
  EXPECT_FALSE(parse_allowlist_entry("git").is_path);
  for (const std::string relative : {"bin/git", "./git", "", "launcher:"})
    EXPECT_THROW(parse_allowlist_entry(relative), ValueError) << relative;
}

}  // namespace
}  // namespace tavrin
