// The program's entry: parse the command line, then `--version`, an operator
// subcommand, or the serve path. Returns the process exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/cli.h"
#include "core/settings.h"
#include "mcp/server.h"

namespace tavrin::app {

// What a build adds to the shipped program (the test-only server adds tools).
struct EntryHooks {
  std::function<void(mcp::ToolRegistry&)> extra_tools;
  std::optional<std::chrono::milliseconds> heartbeat_interval;
};

int run(const std::vector<std::string>& args, const EntryHooks& hooks = {});

// The shared settings loader of the operator drivers and the serve path:
// says which stack settings file is in force, applies the command-line
// overrides, and on failure prints "ERROR: <message>" (then gives nothing).
std::optional<Settings> load_command_settings(const CommandLine& command);

// The overrides a command line carries, each only when it was given.
SettingsOverrides overrides_of(const CommandLine& command);

}  // namespace tavrin::app
