#include "mcp/server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/logging.h"
#include "core/runtime.h"
#include "install/version.h"
#include "mcp/http_server.h"
#include "mcp/instructions.h"
#include "mcp/stdio_transport.h"
#include "stack/registry.h"
#include "tools/tool_table.h"

namespace tavrin::mcp {
namespace {

auto logger() { return log::get(log::kApp); }

// The loop, the worker pool and Ctrl+C handling every transport shares. It
// exists before the start line is logged, so an interrupt that follows the
// line always ends the server cleanly.
class ServeLoop {
 public:
  explicit ServeLoop(std::size_t worker_threads) : workers_(worker_threads), signals_(loop_, SIGINT, SIGTERM) {
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
      if (ec) return;
      logger()->info("Shutdown requested (Ctrl+C), exiting.");
      loop_.stop();
    });
  }

  boost::asio::io_context& loop() { return loop_; }
  boost::asio::thread_pool& workers() { return workers_; }

  // Runs until stopped. Slow calls still running are not waited for: their
  // files are written atomically, and a 1C run can take an hour.
  int run(const Dispatcher& dispatcher) {
    loop_.run();
    if (dispatcher.running_calls() > 0) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
    workers_.stop();
    workers_.join();
    return 0;
  }

 private:
  boost::asio::io_context loop_{1};
  boost::asio::thread_pool workers_;
  boost::asio::signal_set signals_;
};

}  // namespace

McpServer::McpServer(const Settings& settings, ServerOptions options)
    : settings_(settings), options_(std::move(options)) {}

McpServer::~McpServer() = default;

ServerIdentity McpServer::identity() const {
  return {"mcp-tavrin", version::version(), instructions(settings_.stack_root.string())};
}

int McpServer::serve() {
  if (settings_.transport == "stdio") return serve_stdio();
  return serve_http();
}

int McpServer::serve_stdio() {
  ServeLoop serving(options_.worker_threads);
  Dispatcher dispatcher(serving.loop().get_executor(), serving.workers().get_executor(), tools_, identity(),
                        options_.heartbeat_interval);
  logger()->info("Starting mcp-tavrin on stdio transport...");
  StdioTransport transport(serving.loop(), dispatcher);
  transport.start([&serving] { serving.loop().stop(); });
  return serving.run(dispatcher);
}

int McpServer::serve_http() {
  ServeLoop serving(options_.worker_threads);
  Dispatcher dispatcher(serving.loop().get_executor(), serving.workers().get_executor(), tools_, identity(),
                        options_.heartbeat_interval);
  HttpServerOptions http_options;
  http_options.host = settings_.host;
  http_options.port = settings_.port;
  http_options.transport = settings_.transport;
  http_options.stack_root = settings_.stack_root.string();
  HttpServer server(serving.loop(), dispatcher, http_options);
  logger()->info("Starting mcp-tavrin on {} at {}:{}{} ...", settings_.transport, settings_.host, settings_.port,
                 http_path(settings_.transport));
  try {
    server.start();
  } catch (const boost::system::system_error& failure) {
    logger()->error("cannot listen on {}:{}: {}", settings_.host, settings_.port, failure.code().message());
    return 1;
  }
  return serving.run(dispatcher);
}

std::unique_ptr<McpServer> create_server(const Settings& settings, ServerOptions options) {
  const auto& runtime = init(settings);
  logger()->info("stack_root={}  relay_name={}  secret_backend={}", runtime.layout.root().string(),
                 runtime.settings.relay_name, runtime.settings.secret_backend);
  auto server = std::make_unique<McpServer>(runtime.settings, std::move(options));
  tools::register_tools(server->tools_);
  if (server->options_.extra_tools) server->options_.extra_tools(server->tools_);
  return server;
}

}  // namespace tavrin::mcp
