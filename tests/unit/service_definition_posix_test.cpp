// The boot definition against the system's own checker on Linux.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "proc/process.h"
#include "stack/service_definition.h"
#include "temp_dir.h"

namespace tavrin::stack::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_file;

// The unit as written passes systemd's own check, which insists that the
// program exists: its path holds blanks, Cyrillic and "%h", which systemd
// would replace by the home directory if it were not escaped.
TEST(ServiceAutostartUnit, PassesSystemdAnalyzeVerify) {
  if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  TempDir dir("tavrin-unit");
  const auto server_dir = dir.path() / "серверы 100%h $HOME";
  const auto program = server_dir / "run me";
  write_file(program, "#!/bin/sh\nexec sleep 1\n");
  fs::permissions(program, fs::perms::owner_all);
  const auto definition = autostart_definition(
      "onec", {program.string(), "--name", "say \"hi\"", "50%", "$HOME", "C:\\dir"}, server_dir, "linux");
  const auto unit = dir.path() / "mcp-onec.service";
  write_file(unit, definition["unit"].get<std::string>() + "\n");
  const auto checked = proc::run({"/usr/bin/systemd-analyze", "verify", unit.string()}, {.timeout = 60s});
  EXPECT_EQ(checked["returncode"], 0) << checked["output"].get<std::string>() << "\n" << definition["unit"].get<std::string>();
}

}  // namespace
}  // namespace tavrin::stack::service
