// Serving a set of tools over one transport until the transport ends or the
// operator interrupts: the event loop, the worker pool, Ctrl+C, and the
// transport itself. What the tools are and who the server is come from the
// caller; this layer knows nothing of the product.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/protocol.h"
#include "mcp/tool_registry.h"

namespace tavrin::mcp {

enum class Transport { stdio, sse, streamable_http };

// "stdio", "sse" or "streamable-http"; nothing for any other text.
std::optional<Transport> parse_transport(std::string_view name);
std::string_view transport_name(Transport transport);

// The endpoint a client connects to: "/sse" on SSE, "/mcp" otherwise.
std::string_view endpoint_path(Transport transport);

struct ServeOptions {
  Transport transport = Transport::streamable_http;
  std::string host = "127.0.0.1";
  int port = 8772;
  Json health_fields = Json::object();  // what GET /health reports besides status and server
  std::chrono::milliseconds heartbeat_interval = INTERVAL;
  std::size_t worker_threads = 16;
};

// Serves until the end; gives the process exit code. On stdio the end of
// input stops reading, lets the calls already running finish (their answers
// go nowhere) and then returns; Ctrl+C and SIGTERM end serving at once,
// naming the calls still running in the log.
int serve(const ToolRegistry& tools, const ServerIdentity& identity, const ServeOptions& options);

}  // namespace tavrin::mcp
