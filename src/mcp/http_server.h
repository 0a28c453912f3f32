// The HTTP face of the MCP server: one listener serving either streamable
// HTTP ("/mcp") or the older SSE transport ("/sse" with "/messages"), plus the
// liveness route "/health" on both. Runs entirely on the loop thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mcp/admission.h"
#include "mcp/http_connection.h"
#include "mcp/http_guard.h"
#include "mcp/protocol.h"

namespace tavrin::mcp {

inline constexpr std::size_t kDefaultUnadmittedPerPeer = 16;

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  int port = 8772;
  bool sse = false;  // the older SSE transport instead of streamable HTTP
  Json health_fields = Json::object();  // what /health reports after status and server
  Admission admission;                  // empty: every peer passes
  // Connections a peer beyond this host may hold open before one of them is
  // admitted (only where an admission is asked): past it, a new one is closed
  // at once, so no one peer can take every descriptor of the process.
  std::size_t unadmitted_per_peer = kDefaultUnadmittedPerPeer;
  HttpLimits limits;
  std::size_t max_sessions = 4096;
  std::chrono::minutes session_idle_limit{120};
};

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& loop, Dispatcher& dispatcher, HttpServerOptions options);
  ~HttpServer();

  // Binds and starts accepting; throws boost::system::system_error when the
  // address cannot be bound.
  void start();
  // The port actually bound (useful with port 0).
  int port() const;

 private:
  struct StreamableSession {
    std::shared_ptr<Session> state;
    std::weak_ptr<HttpConnection> standalone;
    std::chrono::steady_clock::time_point last_used;
  };
  struct SseSession {
    std::shared_ptr<Session> state;
    std::weak_ptr<HttpConnection> stream;
  };

  void accept();
  void on_accept_failure(const boost::system::error_code& ec);
  void serve_connection(boost::asio::ip::tcp::socket socket);
  std::optional<HttpResponse> check_head(const std::shared_ptr<HttpConnection>& connection, const HttpRequest& head);
  void route(const std::shared_ptr<HttpConnection>& connection, HttpRequest&& request);
  void post_mcp(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request);
  void post_stateless(const std::shared_ptr<HttpConnection>& connection, const HttpRequest& request,
                      const Json& message, bool sse_allowed);
  void get_mcp(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request);
  void delete_mcp(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request);
  void get_sse(const std::shared_ptr<HttpConnection>& connection);
  void post_messages(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request);
  StreamableSession* find_session(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request);
  std::string new_session();
  void sweep_sessions();

  boost::asio::io_context& loop_;
  Dispatcher& dispatcher_;
  HttpServerOptions options_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer sweep_timer_;
  boost::asio::steady_timer backoff_timer_;
  AcceptBackoff backoff_;
  std::size_t accept_failures_ = 0;  // since the last line about them
  LogThrottle accept_log_;
  LogThrottle refusal_log_;
  std::shared_ptr<UnadmittedPeers> unadmitted_;
  std::unordered_map<std::string, StreamableSession> sessions_;
  std::unordered_map<std::string, SseSession> sse_sessions_;
};

// A cryptographically random session id (32 hex characters).
std::string random_session_id();

}  // namespace tavrin::mcp
