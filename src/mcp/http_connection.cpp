/*
 * Drives one HTTP connection as a chain of asynchronous steps, each holding a shared_ptr to the
 * object so that it outlives its pending operation. The normal round is read_request, on_head,
 * read_body, on_request and the handler, whose answer goes through respond, queue and write_next;
 * when the outbox is empty, write_next reads the next request or closes. open_stream leaves that
 * round: events are then queued while a second read watches for the client leaving. Every ending
 * passes through close, and later callbacks see alive_ false and stop. No lock guards the state,
 * so calls must not run concurrently.
 */
#include "mcp/http_connection.h"

#include <limits>

#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "core/logging.h"

namespace tavrin::mcp {
namespace http = boost::beast::http;

namespace {

auto connection_log() { return log::get(log::kHttp); }

std::string status_line(unsigned status) {
  const auto reason = http::obsolete_reason(static_cast<http::status>(status));
  return fmt::format("HTTP/1.1 {} {}\r\n", status, std::string_view(reason.data(), reason.size()));
}

std::string serialize(const HttpResponse& response, bool keep_alive) {
  std::string out = status_line(response.status);
  if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // The length is sent even for an empty body, because on a kept-alive connection it tells the
  // client where the answer ends.
  out += fmt::format("Content-Length: {}\r\n", response.body.size());
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  out += response.body;
  return out;
}

}  // namespace

namespace {

// A dual-stack listener sees IPv4 addresses as ::ffff:a.b.c.d; the rest of
// the program speaks of them as a.b.c.d.
boost::asio::ip::address plain_address(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address;
}

// An endpoint that cannot be read, for instance because the peer has already gone, leaves its
// address unspecified instead of throwing.
Arrival connection_arrival(const boost::asio::ip::tcp::socket& socket) {
  Arrival arrival;
  boost::system::error_code ec;
  if (const auto local = socket.local_endpoint(ec); !ec) arrival.local = plain_address(local.address());
  if (const auto remote = socket.remote_endpoint(ec); !ec) arrival.peer = plain_address(remote.address());
  return arrival;
}

// How much of a refused request's body is swallowed at most, so that the
// refusal reaches a client still sending it small, before the connection is
// closed regardless.
constexpr std::size_t kRefusedBodyBudget = 64 * 1024;
constexpr auto kRefusedDrainLimit = std::chrono::seconds(2);

// bad_target serves only to reach Beast's HTTP error category; every error in it matches.
// end_of_stream and body_limit belong to it too, so callers must sort those out first.
bool malformed_request(const boost::beast::error_code& ec) {
  return ec && ec.category() == http::make_error_code(http::error::bad_target).category();
}

}  // namespace

// Members are initialised in declaration order, so arrival_ is read from the socket before stream_
// takes it over, and the timers can use stream_'s executor.
HttpConnection::HttpConnection(boost::asio::ip::tcp::socket socket, HeadCheck check, RequestHandler handler,
                               const HttpLimits& limits)
    : arrival_(connection_arrival(socket)),
      stream_(std::move(socket)),
      check_(std::move(check)),
      handler_(std::move(handler)),
      limits_(limits),
      stall_timer_(stream_.get_executor()),
      keepalive_timer_(stream_.get_executor()) {}

// The object must already be owned by a shared_ptr, since the first read calls shared_from_this.
void HttpConnection::start() { read_request(); }

// A Beast parser handles one message, so each request gets a new one. buffer_ is kept, because it
// may already hold the start of the next request.
void HttpConnection::read_request() {
  parser_.emplace();
  // The bound on the body is applied once the request is let in: a refused
  // request must be refused for what it is, not for the size it announces.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_->header_limit(64 * 1024);
  // This one deadline spans the header and the body together; it is not renewed between them.
  stream_.expires_after(limits_.idle_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                            self->on_head(ec);
                          });
}

void HttpConnection::on_head(boost::beast::error_code ec) {
  if (!alive_ || ended_by(ec)) return;

  if (check_) {
    if (auto refusal = check_(shared_from_this(), parser_->get())) return refuse(std::move(*refusal));
  }
  const auto length = parser_->content_length();
  // An announced length above the limit is refused before any body is read, and before a waiting
  // client is told to continue. A chunked body announces none, so the parser's own limit catches
  // it during the read.
  if (length && *length > limits_.body_limit) return on_request(http::error::body_limit);
  parser_->body_limit(limits_.body_limit);
  // A request without a body is complete after its header and needs no further read.
  if (parser_->is_done()) return on_request({});

  const auto expect = parser_->get()[http::field::expect];
  if (boost::beast::iequals(expect, "100-continue")) {
    // The client waits for this before it sends a large body.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    // This bypasses the outbox, which is empty at this point. The body is read only once the
    // interim line is out, so the two operations follow each other.
    boost::asio::async_write(stream_, boost::asio::buffer(kContinue.data(), kContinue.size()),
                             [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                               if (!self->alive_) return;
                               if (ec) return self->close(ec.message());
                               self->read_body();
                             });
    return;
  }
  read_body();
}

bool HttpConnection::ended_by(boost::beast::error_code ec) {
  if (ec == http::error::end_of_stream || ec == boost::asio::error::eof) {
    close("end of stream");
    return true;
  }
  // Anything the parser rejects, including a header over its limit, is answered 400. Other errors
  // come from the socket, where an answer would not arrive, so those just close.
  if (malformed_request(ec)) {
    keep_alive_ = false;
    respond({400, "text/plain", "malformed HTTP request", {}, true});
    return true;
  }
  if (!ec) return false;
  close(ec.message());
  return true;
}

void HttpConnection::read_body() {
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                     self->on_request(ec);
                   });
}

// The flags must be set before respond, which may start the write whose completion reads them.
void HttpConnection::refuse(HttpResponse response) {
  keep_alive_ = false;
  drain_before_close_ = true;
  drain_budget_ = kRefusedBodyBudget;
  response.close = true;
  respond(std::move(response));
}

void HttpConnection::on_request(boost::beast::error_code ec) {
  if (!alive_) return;
  // Must come before ended_by, which would take this error for a malformed request and answer 400
  // instead of 413.
  if (ec == http::error::body_limit) {
    keep_alive_ = false;
    drain_before_close_ = true;
    // With no byte budget to speak of, only the two-second timer in drain_then_close ends the
    // swallowing here.
    drain_budget_ = std::numeric_limits<std::size_t>::max();
    respond({413, "application/json",
             R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Request body too large"}})",
             {}, true});
    return;
  }
  if (ended_by(ec)) return;

  stream_.expires_never();
  auto request = parser_->release();
  // Read this before the request is moved into the handler. respond uses it later to choose
  // between keeping and closing the connection.
  keep_alive_ = request.keep_alive();
  handler_(shared_from_this(), std::move(request));
}

// Ignored once the connection has closed or turned into a stream. close_after_write_ is settled
// before queue, since write_next acts on it when the outbox empties.
void HttpConnection::respond(HttpResponse response) {
  if (!alive_ || streaming_) return;
  if (response.close) keep_alive_ = false;
  close_after_write_ = !keep_alive_;
  queue(serialize(response, keep_alive_));
}

void HttpConnection::open_stream(const Headers& headers) {
  if (!alive_ || streaming_) return;
  streaming_ = true;
  close_after_write_ = false;
  // The stream is delimited by the end of the connection, so it can never be
  // mistaken for a complete answer while events are still coming.
  std::string head = status_line(200);
  head += "Content-Type: text/event-stream\r\nCache-Control: no-cache, no-transform\r\n";
  head += "X-Accel-Buffering: no\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  queue(std::move(head));
  watch_for_hangup();
  schedule_keepalive();
}

// False means the event was not taken or that queueing it cut the client off; true means only that
// it was queued, not that it arrived.
bool HttpConnection::send_event(std::string event) {
  if (!alive_ || !streaming_ || close_after_write_) return false;
  queue(std::move(event));
  return alive_;
}

// Queued events still go out: a write in progress leads to write_next, which closes when the
// outbox is empty. Without one there is nothing to wait for.
void HttpConnection::end_stream() {
  if (!alive_ || !streaming_) return;
  keepalive_timer_.cancel();
  close_after_write_ = true;
  if (!writing_) close("stream ended");
}

void HttpConnection::queue(std::string bytes) {
  queued_bytes_ += bytes.size();
  outbox_.push_back(std::move(bytes));
  // A client that stops reading must not make this process hold its output
  // without bound; it is cut off instead.
  if (queued_bytes_ > limits_.max_queued_bytes) return close("client is not reading");
  if (!writing_) write_next();
}

// At most one write runs at a time, guarded by writing_, so pieces leave in order. The next
// request is read only when the outbox is empty, which keeps answers in step with requests.
void HttpConnection::write_next() {
  if (outbox_.empty()) {
    writing_ = false;
    if (close_after_write_ && drain_before_close_) return drain_then_close();
    if (close_after_write_) return close(streaming_ ? "stream ended" : "answered");
    if (!streaming_) read_request();
    return;
  }
  writing_ = true;
  stall_timer_.expires_after(limits_.write_timeout);
  stall_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->close("write timed out");
  });
  // The front string is the buffer being sent, so it stays in the deque until the write completes.
  // Appending to a deque does not move it.
  boost::asio::async_write(stream_.socket(), boost::asio::buffer(outbox_.front()),
                           [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
                             self->stall_timer_.cancel();
                             if (!self->alive_) return;
                             if (ec) return self->close(ec.message());
                             self->queued_bytes_ -= self->outbox_.front().size();
                             self->outbox_.pop_front();
                             self->write_next();
                           });
}

void HttpConnection::watch_for_hangup() {
  // A streaming client sends nothing more; any read completing means it went away.
  stream_.socket().async_read_some(
      boost::asio::buffer(hangup_probe_), [self = shared_from_this()](boost::beast::error_code ec, std::size_t) {
        if (!self->alive_) return;
        if (ec) return self->close(ec == boost::asio::error::eof ? "client closed the stream" : ec.message());
        self->watch_for_hangup();
      });
}

void HttpConnection::schedule_keepalive() {
  keepalive_timer_.expires_after(limits_.keepalive_interval);
  keepalive_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    // Once the end is requested, another comment must not be queued behind the last event.
    if (ec || !self->alive_ || self->close_after_write_) return;
    self->queue(": keepalive\n\n");
    self->schedule_keepalive();
  });
}

void HttpConnection::drain_then_close() {
  // Closing with the refused body still arriving would reset the connection
  // before the client read the refusal; stop sending and swallow what comes,
  // within the budget, for a short while instead. Nothing of it is kept.
  drain_before_close_ = false;
  boost::beast::error_code ignored;
  // Only the sending side is shut, so the client sees the end of the answer while its remaining
  // bytes can still be read.
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  stall_timer_.expires_after(kRefusedDrainLimit);
  stall_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (!ec) self->close("refused body");
  });
  swallow();
}

void HttpConnection::swallow() {
  stream_.socket().async_read_some(
      boost::asio::buffer(hangup_probe_), [self = shared_from_this()](boost::beast::error_code ec, std::size_t n) {
        if (!self->alive_) return;
        if (ec) return self->close(ec == boost::asio::error::eof ? "client closed after a refusal" : ec.message());
        // Reads take at most 4096 bytes, so a budget of 65536 is used up by the sixteenth full
        // read, which closes.
        if (n >= self->drain_budget_) return self->close("refused body");
        self->drain_budget_ -= n;
        self->swallow();
      });
}

// Safe to call repeatedly: alive_ falls first, so a second call does nothing and the first reason
// stands. The reason is stored and the ticket released before the callback runs, so the callback
// already sees the final state.
void HttpConnection::close(const std::string& reason) {
  if (!alive_) return;
  alive_ = false;
  close_reason_ = reason;
  keepalive_timer_.cancel();
  stall_timer_.cancel();
  boost::beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  outbox_.clear();
  queued_bytes_ = 0;
  ticket_.reset();
  connection_log()->debug("connection closed: {}", reason);
  // Moving the callback out frees whatever it captured once it has run, which matters if it holds
  // this connection.
  if (auto callback = std::move(on_close_)) callback();
}

}  // namespace tavrin::mcp
