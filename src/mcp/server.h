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

#include "core/transport.h"
#include "mcp/admission.h"
#include "mcp/protocol.h"
#include "mcp/tool_registry.h"

namespace tavrin::mcp {

struct ServeOptions {
  Transport transport = Transport::streamable_http;
  std::string host = "127.0.0.1";
  int port = 8772;
  Json health_fields = Json::object();  // what GET /health reports besides status and server
  Admission admission;                  // who may use the HTTP endpoints; empty: everyone
  std::size_t unadmitted_per_peer = 16;  // connections a peer holds before it is admitted
  std::chrono::milliseconds heartbeat_interval = INTERVAL;
  std::size_t worker_threads = 16;
  TaskOptions tasks{};  // how calls carried as tasks are kept
};

// Serves until the end; gives the process exit code. On stdio the end of
// input stops reading, lets the calls already running finish (their answers
// go nowhere) and then returns; Ctrl+C and SIGTERM end serving at once,
// naming the calls still running in the log.
int serve(const ToolRegistry& tools, const ServerIdentity& identity, const ServeOptions& options);

}  // namespace tavrin::mcp
