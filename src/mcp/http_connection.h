// One HTTP/1.1 client connection. Its life is a chain of small handlers held
// by the pending operation: read a request, hand it to the router, write the
// answer, read the next. A request may instead turn the connection into an
// event stream (SSE) that carries events until the stream ends or the client
// goes away. Knows nothing of MCP.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "mcp/admission.h"

namespace tavrin::mcp {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  unsigned status = 200;
  std::string content_type{};
  std::string body{};
  Headers headers{};
  bool close = false;
};

struct HttpLimits {
  std::size_t body_limit = 16 * 1024 * 1024;
  std::chrono::seconds idle_timeout{120};
  std::chrono::seconds write_timeout{30};
  std::chrono::seconds keepalive_interval{15};
  std::size_t max_queued_bytes = 8 * 1024 * 1024;
};

class HttpConnection;
// Decides on a request from its line and headers alone (`head` has no body
// yet): an answer refuses it, and the connection closes after that answer
// without its body ever being read; nothing lets it go on to its body.
using HeadCheck =
    std::function<std::optional<HttpResponse>(const std::shared_ptr<HttpConnection>&, const HttpRequest& head)>;
using RequestHandler = std::function<void(const std::shared_ptr<HttpConnection>&, HttpRequest&&)>;

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(boost::asio::ip::tcp::socket socket, HeadCheck check, RequestHandler handler,
                 const HttpLimits& limits);

  void start();

  // Answers the current request; the connection then reads the next one
  // unless the answer or the request asked to close.
  void respond(HttpResponse response);

  // Answers the current request with an event stream. Events follow with
  // send_event; end_stream closes the connection after the last one.
  void open_stream(const Headers& headers);
  bool send_event(std::string event);
  void end_stream();

  // Where the connection arrived and where it came from (see admission.h).
  const Arrival& arrival() const { return arrival_; }
  const boost::asio::ip::address& peer() const { return arrival_.peer; }

  // Something the server keeps with this connection until it closes or the
  // server lets go of it earlier (a place in a count).
  void keep(std::shared_ptr<void> ticket) { ticket_ = std::move(ticket); }
  void let_go() { ticket_.reset(); }

  // Ends a connection that was never started (or any other) at once.
  void close_now(const std::string& reason) { close(reason); }

  // False once the client has gone or the connection was closed.
  bool alive() const { return alive_; }
  // Why the connection ended, as the system put it ("Connection reset by peer").
  const std::string& close_reason() const { return close_reason_; }
  // Runs once when the connection ends, on the loop.
  void on_close(std::function<void()> callback) { on_close_ = std::move(callback); }

 private:
  void read_request();
  void on_head(boost::beast::error_code ec);
  void read_body();
  void on_request(boost::beast::error_code ec);
  // Ends the exchange when a read gave no request: the peer left (closed),
  // sent something that is not HTTP (400, then closed) or the socket failed.
  // True when it did.
  bool ended_by(boost::beast::error_code ec);
  void refuse(HttpResponse response);
  void queue(std::string bytes);
  void write_next();
  void watch_for_hangup();
  void schedule_keepalive();
  void close(const std::string& reason);
  void drain_then_close();
  void swallow();

  Arrival arrival_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  HeadCheck check_;
  RequestHandler handler_;
  HttpLimits limits_;
  std::shared_ptr<void> ticket_;

  std::deque<std::string> outbox_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool close_after_write_ = false;
  bool drain_before_close_ = false;  // the client may still be sending a refused body
  std::size_t drain_budget_ = 0;     // bytes of it swallowed at most before closing
  bool keep_alive_ = true;
  bool streaming_ = false;
  bool alive_ = true;
  std::string close_reason_;
  std::function<void()> on_close_;
  boost::asio::steady_timer stall_timer_;
  boost::asio::steady_timer keepalive_timer_;
  char hangup_probe_[4096];
};

}  // namespace tavrin::mcp
