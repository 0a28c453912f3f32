// The MCP server `mcp-tavrin` assembled: runtime, identity and instructions,
// the registered tools, and serving on the configured transport until the
// transport ends or the operator interrupts it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "core/settings.h"
#include "mcp/protocol.h"
#include "mcp/tool_registry.h"

namespace tavrin::mcp {

struct ServerOptions {
  // Tools registered after the program's own (the test-only server uses it).
  std::function<void(ToolRegistry&)> extra_tools;
  std::chrono::milliseconds heartbeat_interval = INTERVAL;
  std::size_t worker_threads = 16;
};

class McpServer;
// Initialises the process runtime from the settings, logs it, registers the
// tools in their fixed order and returns the server.
std::unique_ptr<McpServer> create_server(const Settings& settings, ServerOptions options = {});

class McpServer {
 public:
  McpServer(const Settings& settings, ServerOptions options);
  ~McpServer();

  const ToolRegistry& tools() const { return tools_; }
  ServerIdentity identity() const;

  // Serves on the settings' transport; returns the process exit code.
  int serve();

 private:
  friend std::unique_ptr<McpServer> create_server(const Settings& settings, ServerOptions options);
  int serve_stdio();
  int serve_http();

  Settings settings_;
  ServerOptions options_;
  ToolRegistry tools_;
};


}  // namespace tavrin::mcp
