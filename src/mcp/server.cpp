#include "mcp/server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/logging.h"
#include "mcp/http_server.h"
#include "mcp/stdio_transport.h"
#include "mcp/worker_pool.h"

namespace tavrin::mcp {
namespace {

auto server_log() { return log::get(log::kApp); }

// How often a server whose input has ended looks whether its last calls are done.
constexpr std::chrono::milliseconds kDrainPoll{50};
// How long a stopping server waits for the calls it asked to stop to end
// their process trees (a tree's kill waits a while for its members).
constexpr std::chrono::milliseconds kStopGrace{3'000};

// How long a worker that ran out of calls stays awake for the next one: longer
// than a client's turn between an answer and its next request on the same
// machine, short enough to cost nothing worth counting when calls are rare.
constexpr std::chrono::microseconds kWorkerAwake{200};

// The loop, the worker pool and Ctrl+C handling every transport shares. It
// exists before the start line is logged, so an interrupt that follows the
// line always ends the server cleanly.
class ServeLoop {
 public:
  explicit ServeLoop(std::size_t worker_threads)
      : workers_(worker_threads, kWorkerAwake), signals_(loop_, SIGINT, SIGTERM), drain_timer_(loop_) {}

  boost::asio::io_context& loop() { return loop_; }
  WorkerPool& workers() { return workers_; }

  void watch_signals(const Dispatcher& dispatcher) {
    signals_.async_wait([this, &dispatcher](const boost::system::error_code& ec, int) {
      if (ec) return;
      server_log()->info("Shutdown requested (Ctrl+C), exiting.");
      if (dispatcher.running_calls() > 0)
        server_log()->warn("calls still running, left unfinished: {}", fmt::join(dispatcher.running_tools(), ", "));
      interrupted_ = true;
      loop_.stop();
    });
  }

  // The client is gone: nothing more will be read, but work already started
  // is finished before the process ends, so a restore or a load is never cut
  // in half by a client that left.
  void drain(const Dispatcher& dispatcher) {
    if (dispatcher.running_calls() == 0) return loop_.stop();
    if (!draining_) {
      draining_ = true;
      server_log()->info("input ended; waiting for the running calls to finish: {}",
                     fmt::join(dispatcher.running_tools(), ", "));
    }
    drain_timer_.expires_after(kDrainPoll);
    drain_timer_.async_wait([this, &dispatcher](const boost::system::error_code& ec) {
      if (!ec) drain(dispatcher);
    });
  }

  // Runs until stopped. After an interrupt, calls still running are not
  // waited for: their files are written atomically, and a 1C run can take an
  // hour.
  int run(const Dispatcher& dispatcher) {
    watch_signals(dispatcher);
    loop_.run();
    if (interrupted_ && dispatcher.running_calls() > 0) {
      // What may be stopped is, so that its processes do not outlive the
      // server; what may not (a load, an update) runs on detached.
      dispatcher.stop_running();
      const auto until = std::chrono::steady_clock::now() + kStopGrace;
      while (dispatcher.live_runs() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(kDrainPoll);
      std::fflush(nullptr);
      std::_Exit(0);
    }
    workers_.stop();
    workers_.join();
    return 0;
  }

 private:
  boost::asio::io_context loop_{1};
  WorkerPool workers_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer drain_timer_;
  bool interrupted_ = false;
  bool draining_ = false;
};

int serve_stdio(const ToolRegistry& tools, const ServerIdentity& identity, const ServeOptions& options) {
  ServeLoop serving(options.worker_threads);
  Dispatcher dispatcher(serving.loop().get_executor(), serving.workers().get_executor(), tools, identity,
                        options.heartbeat_interval, options.tasks);
  server_log()->info("Starting {} on stdio transport...", identity.name);
  StdioTransport transport(serving.loop(), dispatcher);
  transport.start([&serving, &dispatcher] { serving.drain(dispatcher); });
  return serving.run(dispatcher);
}

int serve_http(const ToolRegistry& tools, const ServerIdentity& identity, const ServeOptions& options) {
  ServeLoop serving(options.worker_threads);
  Dispatcher dispatcher(serving.loop().get_executor(), serving.workers().get_executor(), tools, identity,
                        options.heartbeat_interval, options.tasks);
  HttpServerOptions http_options;
  http_options.host = options.host;
  http_options.port = options.port;
  http_options.sse = options.transport == Transport::sse;
  http_options.health_fields = options.health_fields;
  http_options.admission = options.admission;
  http_options.unadmitted_per_peer = options.unadmitted_per_peer;
  HttpServer server(serving.loop(), dispatcher, http_options);
  server_log()->info("Starting {} on {} at {}:{}{} ...", identity.name, transport_name(options.transport), options.host,
                 options.port, endpoint_path(options.transport));
  try {
    server.start();
  } catch (const boost::system::system_error& failure) {
    server_log()->error("cannot listen on {}:{}: {}", options.host, options.port, failure.code().message());
    return 1;
  }
  return serving.run(dispatcher);
}

}  // namespace

int serve(const ToolRegistry& tools, const ServerIdentity& identity, const ServeOptions& options) {
  if (options.transport == Transport::stdio) return serve_stdio(tools, identity, options);
  return serve_http(tools, identity, options);
}

}  // namespace tavrin::mcp
