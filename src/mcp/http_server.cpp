#include "mcp/http_server.h"

#include <array>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>
#include <fmt/format.h>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/logging.h"
#include "core/text.h"
#include "mcp/origin_check.h"
#include "mcp/wire.h"

namespace tavrin::mcp {
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
constexpr std::string_view kMessagesPath = "/messages";

auto listener_log() { return log::get(log::kHttp); }

std::string header(const HttpRequest& request, std::string_view name) {
  const auto found = request.find(boost::beast::string_view(name.data(), name.size()));
  if (found == request.end()) return {};
  return std::string(found->value());
}

std::string sse_event(std::string_view message) {
  std::string event = "event: message\ndata: ";
  event.reserve(event.size() + message.size() + 2);
  event.append(message).append("\n\n");
  return event;
}

HttpResponse json_response(unsigned status, std::string body, Headers headers = {}) {
  return {status, "application/json", std::move(body), std::move(headers), false};
}

HttpResponse json_response(unsigned status, const Json& body, Headers headers = {}) {
  return json_response(status, to_wire(body), std::move(headers));
}

HttpResponse text_response(unsigned status, std::string body, Headers headers = {}) {
  return {status, body.empty() ? std::string() : "text/plain", std::move(body), std::move(headers), false};
}

HttpResponse rpc_refusal(unsigned status, int code, std::string_view message) {
  return json_response(status, rpc::error(nullptr, code, message));
}

struct Target {
  std::string path;
  std::string query;
};

Target split_target(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {std::string(target), {}};
  return {std::string(target.substr(0, mark)), std::string(target.substr(mark + 1))};
}

std::string query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool accepts(const std::string& accept, std::string_view type) {
  return accept.empty() || accept.find(type) != std::string::npos || accept.find("*/*") != std::string::npos;
}

// How many lines of the same kind the log throttle held back before this one.
std::string held_note(std::size_t held) {
  return held == 0 ? std::string() : fmt::format(" ({} more since the last report)", held);
}

void report_client_gone(const HttpConnection& connection) {
  log::get(log::kApp)->info(
      "client disconnected before the answer was written ({}) — the operation itself finished; if this "
      "follows a long tool call, the client timed it out",
      connection.close_reason());
}

// The reply of one POST on "/mcp". While the dispatcher handles the request
// synchronously it only collects; afterwards the answer goes out as JSON (at
// once, or when a plain call's worker is done), or, for a slow call, the POST
// turns into an SSE stream that carries the call's progress and then its answer.
class StreamableReply final : public Reply {
 public:
  // Holds its connection even after the client left, to say so when the answer comes.
  StreamableReply(std::shared_ptr<HttpConnection> connection, bool sse_allowed, Headers headers)
      : connection_(std::move(connection)), sse_allowed_(sse_allowed), headers_(std::move(headers)) {}

  bool notify(const Json& message) override {
    auto& connection = connection_;
    switch (state_) {
      case State::collecting:
        if (sse_allowed_) early_.push_back(message);
        return true;
      case State::streaming:
        return connection->send_event(sse_event(to_wire(message)));
      case State::waiting_json:
        // A client that takes no stream gets no progress; the call goes on.
        return connection->alive();
      case State::done:
        return false;
    }
    return false;
  }

  void answer(std::string message) override {
    auto& connection = connection_;
    const auto state = std::exchange(state_, State::done);
    if (state == State::collecting) {
      answer_ = std::move(message);
      state_ = State::collecting;
      return;
    }
    if (state == State::done) return;
    if (!connection->alive()) return report_client_gone(*connection);
    if (state == State::streaming) {
      connection->send_event(sse_event(message));
      connection->end_stream();
      return;
    }
    connection->respond(json_response(200, std::move(message), headers_));
  }

  void abandon() override {
    auto& connection = connection_;
    const auto state = std::exchange(state_, State::done);
    if (state == State::streaming) connection->end_stream();
    if (state == State::waiting_json) connection->respond(text_response(204, {}, headers_));
  }

  // Refusals come while the request is handled, so the status is still ours
  // to choose: a method this server does not serve is 404, anything else the
  // client got wrong 400.
  void refuse(std::string message, int code) override {
    status_ = code == rpc::kMethodNotFound ? 404 : 400;
    answer(std::move(message));
  }

  // Called once the dispatcher returned.
  void settle(Outcome outcome, HttpConnection& connection) {
    if (outcome == Outcome::none) {
      state_ = State::done;
      connection.respond(text_response(202, {}, headers_));
      return;
    }
    if (outcome == Outcome::answered || answer_) {
      state_ = State::done;
      connection.respond(json_response(status_, answer_ ? std::move(*answer_) : std::string("null"), headers_));
      return;
    }
    // A plain call answers once, as JSON; so does a slow one for a client
    // that takes no stream.
    if (outcome == Outcome::deferred || !sse_allowed_) {
      state_ = State::waiting_json;
      return;
    }
    state_ = State::streaming;
    connection.open_stream(headers_);
    for (const auto& message : early_) connection.send_event(sse_event(to_wire(message)));
    early_.clear();
  }

 private:
  enum class State { collecting, streaming, waiting_json, done };

  std::shared_ptr<HttpConnection> connection_;
  bool sse_allowed_;
  Headers headers_;
  State state_ = State::collecting;
  unsigned status_ = 200;
  std::optional<std::string> answer_;
  std::vector<Json> early_;
};

// A header value without the optional white space around it.
std::string_view without_ows(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// The body value a stateless request's `Mcp-Name` header repeats, if its
// method names anything.
std::optional<std::string> routed_name(const std::string& method, const Json& params) {
  const char* key = nullptr;
  if (method == "tools/call" || method == "prompts/get") key = "name";
  if (method == "resources/read" || method == "resources/subscribe" || method == "resources/unsubscribe") key = "uri";
  if (method == "tasks/get" || method == "tasks/update" || method == "tasks/cancel") key = "taskId";
  if (!key || !params.is_object()) return std::nullopt;
  const auto value = params.find(key);
  if (value == params.end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A stateless request over HTTP repeats its version, method and name in
// headers, so that whatever stands between client and server can route it
// without reading the body. A body that says otherwise than its headers is
// refused, or the two could be made to tell a proxy one thing and this
// server another. A request whose `_meta` is incomplete is left to the
// dispatcher, which refuses it for that first.
std::optional<Refusal> routing_header_refusal(const HttpRequest& request, const Json& message) {
  if (!message.is_object() || !message.contains("method") || !message["method"].is_string()) return std::nullopt;
  const auto& method = message["method"].get_ref<const std::string&>();
  const bool is_request = message.contains("id");
  if (is_request && check_request_meta(message)) return std::nullopt;
  auto mismatch = [](std::string what) { return Refusal{rpc::kHeaderMismatch, "Header mismatch: " + what}; };

  const auto version = header(request, "MCP-Protocol-Version");
  if (is_request) {
    const auto& named = message["params"]["_meta"][std::string(kMetaProtocolVersion)];
    if (version.empty()) return mismatch("MCP-Protocol-Version is missing");
    if (without_ows(version) != named.get_ref<const std::string&>())
      return mismatch("MCP-Protocol-Version does not match the version in _meta");
  }
  const auto method_header = header(request, "Mcp-Method");
  if (method_header.empty()) return mismatch("Mcp-Method is missing");
  if (without_ows(method_header) != method) return mismatch("Mcp-Method does not match the method of the body");

  static const Json kNoParams = Json::object();
  const auto given = message.find("params");
  const auto name = routed_name(method, given != message.end() ? *given : kNoParams);
  const auto name_header = header(request, "Mcp-Name");
  if (name && name_header.empty()) return mismatch("Mcp-Name is missing");
  if (!name && !name_header.empty()) return mismatch("Mcp-Name names nothing of the body");
  if (name && without_ows(name_header) != *name) return mismatch("Mcp-Name does not match the body");
  return std::nullopt;
}

// The reply of one message on the SSE transport: everything travels on the
// session's one event stream.
class SseReply final : public Reply {
 public:
  explicit SseReply(std::weak_ptr<HttpConnection> stream) : stream_(std::move(stream)) {}

  bool notify(const Json& message) override {
    auto stream = stream_.lock();
    return stream && stream->send_event(sse_event(to_wire(message)));
  }
  void answer(std::string message) override {
    auto stream = stream_.lock();
    if (stream && stream->send_event(sse_event(message))) return;
    if (stream) report_client_gone(*stream);
  }
  void abandon() override {}

 private:
  std::weak_ptr<HttpConnection> stream_;
};

}  // namespace

std::string random_session_id() { return to_hex(random_bytes(16)); }

HttpServer::HttpServer(boost::asio::io_context& loop, Dispatcher& dispatcher, HttpServerOptions options)
    : loop_(loop),
      dispatcher_(dispatcher),
      options_(std::move(options)),
      acceptor_(loop),
      sweep_timer_(loop),
      backoff_timer_(loop),
      unadmitted_(std::make_shared<UnadmittedPeers>(options_.unadmitted_per_peer)) {}

HttpServer::~HttpServer() = default;

void HttpServer::start() {
  tcp::resolver resolver(loop_);
  const auto results = resolver.resolve(options_.host, std::to_string(options_.port),
                                        tcp::resolver::passive | tcp::resolver::numeric_service);
  const tcp::endpoint endpoint = *results.begin();
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(boost::asio::socket_base::max_listen_connections);
  accept();
  sweep_sessions();
}

int HttpServer::port() const { return acceptor_.local_endpoint().port(); }

void HttpServer::accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == boost::asio::error::operation_aborted) return;
    if (ec) return on_accept_failure(ec);
    backoff_.after_success();
    serve_connection(std::move(socket));
    accept();
  });
}

void HttpServer::on_accept_failure(const boost::system::error_code& ec) {
  // Out of descriptors, the same accept fails again at once: retried in a
  // tight loop it would only burn the processor and fill the log. Accepting
  // pauses instead while the open connections go on and free theirs.
  ++accept_failures_;
  if (accept_log_.pass("accept")) {
    listener_log()->warn("accept failed: {} ({} time(s) since the last report); new connections wait", ec.message(),
                   std::exchange(accept_failures_, 0));
  }
  const auto pause = backoff_.after_failure(ec);
  if (pause.count() == 0) return accept();
  backoff_timer_.expires_after(pause);
  backoff_timer_.async_wait([this](boost::system::error_code wait) {
    if (!wait) accept();
  });
}

void HttpServer::serve_connection(tcp::socket socket) {
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  auto connection = std::make_shared<HttpConnection>(
      std::move(socket), [this](const auto& c, const HttpRequest& head) { return check_head(c, head); },
      [this](const auto& c, HttpRequest&& r) { route(c, std::move(r)); }, options_.limits);
  // A peer beyond this host that has shown no credential yet holds only so
  // many connections; this host's own are never counted.
  if (options_.admission && !arrived_on_loopback(connection->arrival().local)) {
    auto peer = connection->peer().to_string();
    if (!unadmitted_->try_add(peer)) {
      if (const auto held = refusal_log_.pass(peer))
        listener_log()->warn("closed a connection of {}: it already holds {} without a credential{}", peer,
                             options_.unadmitted_per_peer, held_note(*held));
      connection->close_now("the peer holds its share of connections without a credential");
      return;
    }
    connection->keep(std::shared_ptr<void>(nullptr, [counts = unadmitted_, peer](void*) { counts->remove(peer); }));
  }
  connection->start();
}

std::optional<HttpResponse> HttpServer::check_head(const std::shared_ptr<HttpConnection>& connection,
                                                   const HttpRequest& head) {
  const auto target = split_target(std::string_view(head.target().data(), head.target().size()));
  // The liveness probe answers any Host: the relay probes it through the
  // tunnel under its own name. A foreign Origin is refused there too.
  const auto origin = header(head, "Origin");
  const auto host = header(head, "Host");
  const bool allowed = target.path == "/health" ? origin_allowed(options_.host, origin)
                                                : request_allowed(options_.host, host, origin);
  if (!allowed) {
    const auto peer = connection->peer().to_string();
    if (const auto held = refusal_log_.pass(peer))
      listener_log()->warn("refused a request of {} from origin '{}' for host '{}'{}", peer, header_for_log(origin),
                           header_for_log(host), held_note(*held));
    return rpc_refusal(403, rpc::kBadRequest, "Forbidden: origin or host not allowed");
  }
  // Who may call the tools is the admission's to decide; the liveness probe
  // changes nothing and carries no secret, so every peer may ask it.
  if (target.path == "/health" || !options_.admission) return std::nullopt;
  if (!options_.admission(connection->arrival(), header(head, "Authorization")))
    return text_response(401, {}, {{"WWW-Authenticate", "Bearer"}});
  connection->let_go();
  return std::nullopt;
}

void HttpServer::route(const std::shared_ptr<HttpConnection>& connection, HttpRequest&& request) {
  const auto target = split_target(std::string_view(request.target().data(), request.target().size()));
  const auto verb = request.method();
  const bool streamable = !options_.sse;

  if (target.path == "/health") {
    if (verb != http::verb::get) return connection->respond(text_response(405, "method not allowed", {{"Allow", "GET"}}));
    Json body = {{"status", "ok"}, {"server", dispatcher_.identity().name}};
    for (const auto& [key, value] : options_.health_fields.items()) body[key] = value;
    return connection->respond(json_response(200, body));
  }
  if (streamable && target.path == "/mcp") {
    if (verb == http::verb::post) return post_mcp(connection, request);
    if (verb == http::verb::get) return get_mcp(connection, request);
    if (verb == http::verb::delete_) return delete_mcp(connection, request);
    return connection->respond(text_response(405, "method not allowed", {{"Allow", "GET, POST, DELETE"}}));
  }
  if (!streamable && target.path == "/sse") {
    if (verb != http::verb::get) return connection->respond(text_response(405, "method not allowed", {{"Allow", "GET"}}));
    return get_sse(connection);
  }
  if (!streamable && target.path == kMessagesPath) {
    if (verb != http::verb::post) return connection->respond(text_response(405, "method not allowed", {{"Allow", "POST"}}));
    return post_messages(connection, request);
  }
  connection->respond(text_response(404, "not found"));
}

std::string HttpServer::new_session() {
  if (sessions_.size() >= options_.max_sessions) {
    // Many clients that never said goodbye: the longest idle one without a
    // running call makes room.
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (!it->second.state->pending.empty()) continue;
      if (oldest == sessions_.end() || it->second.last_used < oldest->second.last_used) oldest = it;
    }
    if (oldest != sessions_.end()) sessions_.erase(oldest);
  }
  auto id = random_session_id();
  sessions_[id] = {std::make_shared<Session>(), {}, std::chrono::steady_clock::now()};
  return id;
}

HttpServer::StreamableSession* HttpServer::find_session(const std::shared_ptr<HttpConnection>& connection,
                                                        HttpRequest& request) {
  const auto id = header(request, kSessionHeader);
  if (id.empty()) {
    connection->respond(rpc_refusal(400, rpc::kBadRequest, "Bad Request: Mcp-Session-Id header is required"));
    return nullptr;
  }
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) {
    connection->respond(rpc_refusal(404, rpc::kSessionNotFound, "Session not found"));
    return nullptr;
  }
  const auto version = header(request, "MCP-Protocol-Version");
  if (!version.empty() && !supported_protocol_version(version)) {
    connection->respond(rpc_refusal(400, rpc::kBadRequest,
                                    fmt::format("Bad Request: unsupported protocol version '{}'", version)));
    return nullptr;
  }
  found->second.last_used = std::chrono::steady_clock::now();
  return &found->second;
}

void HttpServer::post_mcp(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request) {
  const auto accept_header = header(request, "Accept");
  const bool sse_allowed = accepts(accept_header, "text/event-stream");
  if (!sse_allowed && !accepts(accept_header, "application/json"))
    return connection->respond(rpc_refusal(406, rpc::kBadRequest,
                                           "Not Acceptable: accept application/json or text/event-stream"));

  auto parsed = parse_wire(request.body());
  if (!parsed.message) return connection->respond(rpc_refusal(400, rpc::kParseError, parsed.error));
  auto& message = parsed.message;
  if (message->is_array())
    return connection->respond(rpc_refusal(400, rpc::kInvalidRequest, "Batches are not supported"));

  // A request standing alone: no session is looked for, none is made. Which
  // era a request belongs to only chooses the rules it is held to; both
  // passed the same admission, limits and origin checks above.
  const auto version_header = header(request, "MCP-Protocol-Version");
  if (header(request, kSessionHeader).empty() &&
      (names_stateless_version(*message) ||
       (!version_header.empty() && !supported_protocol_version(without_ows(version_header)))))
    return post_stateless(connection, request, *message, sse_allowed);

  std::string session_id;
  std::shared_ptr<Session> state;
  const bool initialize = rpc::classify(*message) == rpc::Kind::request && (*message)["method"] == "initialize";
  if (initialize) {
    session_id = new_session();
    state = sessions_[session_id].state;
  } else {
    auto* session = find_session(connection, request);
    if (!session) return;
    session_id = header(request, kSessionHeader);
    state = session->state;
  }

  auto reply = std::make_shared<StreamableReply>(connection, sse_allowed,
                                                 Headers{{std::string(kSessionHeader), session_id}});
  const auto outcome = dispatcher_.handle(state, *message, reply);
  reply->settle(outcome, *connection);
}

void HttpServer::post_stateless(const std::shared_ptr<HttpConnection>& connection, const HttpRequest& request,
                                const Json& message, bool sse_allowed) {
  if (auto refusal = routing_header_refusal(request, message)) {
    Json id = message.is_object() && message.contains("id") ? message["id"] : Json(nullptr);
    return connection->respond(json_response(400, refusal_error(id, *refusal)));
  }
  auto reply = std::make_shared<StreamableReply>(connection, sse_allowed, Headers{});
  auto calls = std::make_shared<Session>();
  calls->owner = task_owner(arrived_on_loopback(connection->arrival().local), header(request, "Authorization"));
  const auto outcome = dispatcher_.handle_stateless(calls, message, reply);
  reply->settle(outcome, *connection);
}

void HttpServer::get_mcp(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request) {
  if (header(request, "Accept").find("text/event-stream") == std::string::npos)
    return connection->respond(rpc_refusal(406, rpc::kBadRequest, "Not Acceptable: the client must accept text/event-stream"));
  auto* session = find_session(connection, request);
  if (!session) return;
  if (auto open = session->standalone.lock(); open && open->alive())
    return connection->respond(rpc_refusal(409, rpc::kBadRequest, "Conflict: this session already has its stream open"));
  session->standalone = connection;
  connection->open_stream({{std::string(kSessionHeader), header(request, kSessionHeader)}});
}

void HttpServer::delete_mcp(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request) {
  auto* session = find_session(connection, request);
  if (!session) return;
  dispatcher_.close_session(*session->state);
  if (auto open = session->standalone.lock()) open->end_stream();
  sessions_.erase(header(request, kSessionHeader));
  connection->respond(text_response(200, {}));
}

void HttpServer::get_sse(const std::shared_ptr<HttpConnection>& connection) {
  auto id = random_session_id();
  sse_sessions_[id] = {std::make_shared<Session>(), connection};
  connection->on_close([this, id] {
    const auto found = sse_sessions_.find(id);
    if (found == sse_sessions_.end()) return;
    dispatcher_.close_session(*found->second.state);
    sse_sessions_.erase(found);
  });
  connection->open_stream({});
  connection->send_event(fmt::format("event: endpoint\ndata: {}?session_id={}\n\n", kMessagesPath, id));
}

void HttpServer::post_messages(const std::shared_ptr<HttpConnection>& connection, HttpRequest& request) {
  const auto target = split_target(std::string_view(request.target().data(), request.target().size()));
  const auto id = query_value(target.query, "session_id");
  if (id.empty()) return connection->respond(text_response(400, "session_id is required"));
  const auto found = sse_sessions_.find(id);
  if (found == sse_sessions_.end()) return connection->respond(text_response(404, "Could not find session"));

  auto [message, problem, too_deep] = parse_wire(request.body());
  auto reply = std::make_shared<SseReply>(found->second.stream);
  if (too_deep) {
    // Valid JSON this server does not take: the client hears why on its stream.
    connection->respond(text_response(400, problem));
    reply->answer(to_wire(rpc::error(nullptr, rpc::kParseError, problem)));
    return;
  }
  if (!message) return connection->respond(text_response(400, "Could not parse message"));
  connection->respond(text_response(202, "Accepted"));

  if (message->is_array()) {
    reply->answer(to_wire(rpc::error(nullptr, rpc::kInvalidRequest, "Batches are not supported")));
    return;
  }
  dispatcher_.handle(found->second.state, *message, reply);
}

void HttpServer::sweep_sessions() {
  const auto now = std::chrono::steady_clock::now();
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const auto& session = it->second;
    const bool idle = now - session.last_used > options_.session_idle_limit;
    const bool streaming = !session.standalone.expired();
    if (idle && !streaming && session.state->pending.empty())
      it = sessions_.erase(it);
    else
      ++it;
  }
  sweep_timer_.expires_after(std::chrono::minutes(5));
  sweep_timer_.async_wait([this](boost::system::error_code ec) {
    if (!ec) sweep_sessions();
  });
}

}  // namespace tavrin::mcp
