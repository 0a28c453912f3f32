// The program as an MCP server: settings -> runtime -> tool table -> serving.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/cli.h"
#include "mcp/tasks.h"
#include "tools/tool.h"

namespace tavrin::app {

// What a build adds to the shipped program (the test-only server adds tools).
struct EntryHooks {
  // Tools registered after the program's own, through the same wrapper.
  std::function<tools::Family()> extra_tools;
  std::optional<std::chrono::milliseconds> heartbeat_interval;
  // Tools declared to the MCP layer as they are, with no runner around them.
  std::function<std::vector<mcp::ToolDeclaration>()> extra_protocol_tools;
  // Changes to how calls carried as tasks are kept.
  std::function<void(mcp::TaskOptions&)> task_options;
};

// The serve path: loads the settings, opens the runtime, registers the tools
// in their fixed order and serves on the configured transport until it ends.
// Gives the process exit code.
int serve(const CommandLine& command, const EntryHooks& hooks);

}  // namespace tavrin::app
