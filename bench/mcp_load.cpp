// mcp_load: a closed-loop load generator for MCP servers over streamable HTTP.
//
// It opens N sessions, and each session then sends one request after another
// on its own keep-alive connection for a fixed time: tools/list, or tools/call
// of test_plain. In the legacy era (the default) a session starts with
// initialize and notifications/initialized and carries its Mcp-Session-Id;
// in the stateless era (2026-07-28) there is no handshake and no session id,
// and every request carries the protocol version and the client's
// capabilities in `_meta` and the routing headers (MCP-Protocol-Version,
// Mcp-Method, Mcp-Name) the server checks against the body. It
// measures every request from the first byte written to the last byte of the
// answer read, and prints requests per second and the latency percentiles.
// Answers may be plain JSON or an SSE stream (the `data:` lines are read).
//
// All sessions run as asynchronous chains on a small pool of threads (one by
// default), so the generator needs far less CPU than the servers it drives on
// the same two cores. It only ever talks to a loopback address and stops by
// itself after the given time or number of requests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::string_view kProtocolVersion = "2025-06-18";
constexpr std::string_view kStatelessVersion = "2026-07-28";
// What every stateless request carries in params._meta.
constexpr std::string_view kStatelessMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
    R"("io.modelcontextprotocol/clientCapabilities":{},)"
    R"("io.modelcontextprotocol/clientInfo":{"name":"mcp_load","version":"1.0.0"}})";

// What the command line asks for.
struct Options {
  std::string url = "http://127.0.0.1:8000/mcp";
  int sessions = 1;
  std::string request = "call";
  std::string era = "legacy";
  double duration = 5.0;
  double warmup = 1.0;
  long max_requests = 2'000'000;
  int threads = 1;
  double timeout = 10.0;
  bool json_output = false;
};

// Where the server is: a loopback endpoint and the MCP path on it.
struct Target {
  tcp::endpoint endpoint;
  std::string host_header;
  std::string path;
};

std::optional<Target> parse_target(const std::string& url, std::string& problem) {
  constexpr std::string_view scheme = "http://";
  if (url.rfind(scheme, 0) != 0) {
    problem = "only http:// URLs are supported";
    return std::nullopt;
  }
  const auto rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  const auto authority = rest.substr(0, slash);
  const auto path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) {
    problem = "the URL needs an explicit port";
    return std::nullopt;
  }
  auto host = authority.substr(0, colon);
  if (host == "localhost") host = "127.0.0.1";
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) {
    problem = fmt::format("'{}' is not an IP address", host);
    return std::nullopt;
  }
  // A load test never leaves this machine.
  if (!address.is_loopback()) {
    problem = fmt::format("'{}' is not a loopback address", host);
    return std::nullopt;
  }
  const auto port = std::stoi(authority.substr(colon + 1));
  return Target{tcp::endpoint(address, static_cast<unsigned short>(port)), authority, path};
}

// The JSON-RPC text carried by an answer: the body itself, or for an SSE
// stream the `data:` line that holds the response to request `id`.
std::string rpc_payload(const http::response<http::string_body>& response, std::string_view id_marker) {
  const auto content_type = response[http::field::content_type];
  if (content_type.find("text/event-stream") == std::string_view::npos) return response.body();
  std::string_view body = response.body();
  std::string last;
  while (!body.empty()) {
    const auto end = body.find('\n');
    auto line = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("data:", 0) != 0) continue;
    line.remove_prefix(5);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    last.assign(line);
    if (line.find(id_marker) != std::string_view::npos) return last;
  }
  return last;
}

bool contains_id(std::string_view payload, std::string_view marker) {
  for (auto at = payload.find(marker); at != std::string_view::npos; at = payload.find(marker, at + 1)) {
    const auto next = at + marker.size();
    if (next == payload.size() || payload[next] == ',' || payload[next] == '}') return true;
  }
  return false;
}

// The shared clock and counters of one run.
struct Run {
  Options options;
  Target target;
  std::string request_kind;  // "tools/list" or "tools/call"
  bool stateless = false;
  Clock::time_point window_start{};
  Clock::time_point window_end{};
  std::atomic<long> issued{0};
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
};

// One MCP session on one connection: initialises itself, then sends requests
// back to back until the run's window closes. Every handler does one step and
// schedules the next; the chain holds the session alive.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::io_context& io, Run& run) : stream_(io), run_(run) {}

  std::vector<std::int64_t> latencies_ns;
  long errors = 0;
  long reconnects = 0;
  std::string first_error;
  Clock::time_point last_completion{};

  void open(std::function<void()> done) {
    on_opened_ = std::move(done);
    connect([self = shared_from_this()](bool ok) {
      if (!ok) return self->fail_open("connect: " + self->first_error);
      if (!self->run_.stateless) return self->send_initialize();
      // Stateless: nothing to say before the first request.
      self->run_.ready++;
      if (auto opened = std::move(self->on_opened_)) opened();
    });
  }

  void start_loop() { next_request(); }

  void close(std::function<void()> done) {
    on_closed_ = std::move(done);
    if (session_id_.empty()) return finish_close();
    fresh_request(http::verb::delete_, "");
    if (stream_.socket().is_open())
      return exchange([self = shared_from_this()](bool) { self->finish_close(); });
    connect([self = shared_from_this()](bool ok) {
      if (!ok) return self->finish_close();
      self->exchange([self](bool) { self->finish_close(); });
    });
  }

 private:
  void connect(std::function<void(bool)> then) {
    stream_.expires_after(timeout());
    stream_.async_connect(run_.target.endpoint, [self = shared_from_this(), then = std::move(then)](beast::error_code ec) {
      if (ec) return self->exchange_failed("connect", ec, then);
      self->stream_.socket().set_option(tcp::no_delay(true));
      then(true);
    });
  }

  void send_initialize() {
    const json body = {{"jsonrpc", "2.0"},
                       {"id", 0},
                       {"method", "initialize"},
                       {"params",
                        {{"protocolVersion", kProtocolVersion},
                         {"capabilities", json::object()},
                         {"clientInfo", {{"name", "mcp_load"}, {"version", "1.0.0"}}}}}};
    fresh_request(http::verb::post, body.dump());
    exchange([self = shared_from_this()](bool ok) {
      if (!ok) return self->fail_open("initialize: " + self->first_error);
      const auto& response = self->parser_->get();
      self->session_id_ = std::string(response["Mcp-Session-Id"]);
      if (self->session_id_.empty()) return self->fail_open("initialize: no Mcp-Session-Id in the answer");
      const auto payload = rpc_payload(response, "\"id\":0");
      const auto answer = json::parse(payload, nullptr, false);
      if (answer.is_discarded() || !answer.contains("result"))
        return self->fail_open("initialize: unexpected answer: " + payload.substr(0, 200));
      self->protocol_version_ = answer["result"].value("protocolVersion", std::string(kProtocolVersion));
      self->send_initialized();
    });
  }

  void send_initialized() {
    fresh_request(http::verb::post, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    exchange([self = shared_from_this()](bool ok) {
      if (!ok) return self->fail_open("notifications/initialized: " + self->first_error);
      const auto status = self->parser_->get().result_int();
      if (status != 202 && status != 200)
        return self->fail_open(fmt::format("notifications/initialized: HTTP {}", status));
      self->run_.ready++;
      if (auto done = std::move(self->on_opened_)) done();
    });
  }

  void next_request() {
    if (Clock::now() >= run_.window_end || run_.issued++ >= run_.options.max_requests) return;
    ++request_id_;
    const auto id = std::to_string(request_id_);
    std::string body;
    const bool list = run_.request_kind == "tools/list";
    if (!run_.stateless && list)
      body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list"})";
    else if (!run_.stateless)
      body = R"({"jsonrpc":"2.0","id":)" + id +
             R"(,"method":"tools/call","params":{"name":"test_plain","arguments":{"text":"hello bench","times":3,"flag":true}}})";
    else if (list)
      body = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/list","params":{)" + std::string(kStatelessMeta) + "}}";
    else
      body = R"({"jsonrpc":"2.0","id":)" + id +
             R"(,"method":"tools/call","params":{"name":"test_plain","arguments":{"text":"hello bench","times":3,"flag":true},)" +
             std::string(kStatelessMeta) + "}}";
    fresh_request(http::verb::post, std::move(body));
    if (run_.stateless) {
      request_.set("MCP-Protocol-Version", kStatelessVersion);
      request_.set("Mcp-Method", run_.request_kind);
      if (!list) request_.set("Mcp-Name", "test_plain");
    }
    started_ = Clock::now();
    const bool reconnect = !stream_.socket().is_open();
    if (!reconnect) return exchange([self = shared_from_this()](bool ok) { self->on_answer(ok); });
    ++reconnects;
    connect([self = shared_from_this()](bool ok) {
      if (!ok) return self->on_answer(false);
      self->exchange([self](bool answered) { self->on_answer(answered); });
    });
  }

  void on_answer(bool ok) {
    const auto now = Clock::now();
    if (!ok) {
      ++errors;
      return;  // this session stops; the others go on
    }
    const auto marker = fmt::format("\"id\":{}", request_id_);
    const auto payload = rpc_payload(parser_->get(), marker);
    if (!answer_is_good(payload, marker)) {
      ++errors;
      if (first_error.empty()) first_error = "unexpected answer: " + payload.substr(0, 300);
      return;
    }
    if (now >= run_.window_start && now <= run_.window_end) {
      latencies_ns.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(now - started_).count());
      last_completion = now;
    }
    next_request();
  }

  // The first answer of a session is read in full; later ones only get the
  // cheap checks, so the generator spends its time waiting, not parsing.
  bool answer_is_good(const std::string& payload, const std::string& marker) {
    if (payload.find("\"result\":") == std::string::npos || !contains_id(payload, marker)) return false;
    if (payload.find("\"isError\":true") != std::string::npos) return false;
    if (checked_) return true;
    checked_ = true;
    const auto answer = json::parse(payload, nullptr, false);
    if (answer.is_discarded() || !answer.contains("result") || answer.contains("error")) return false;
    const auto& result = answer["result"];
    // A stateless answer names its kind; without it the server took the
    // request for a legacy one and the wrong path would be measured.
    if (run_.stateless && result.value("resultType", std::string()) != "complete") return false;
    if (run_.request_kind == "tools/list") return result.contains("tools") && result["tools"].is_array();
    return result.contains("content") && result["content"].is_array() && !result["content"].empty();
  }

  http::request<http::string_body>& fresh_request(http::verb verb, std::string body) {
    request_ = {};
    request_.version(11);
    request_.method(verb);
    request_.target(run_.target.path);
    request_.set(http::field::host, run_.target.host_header);
    request_.set(http::field::accept, "application/json, text/event-stream");
    request_.set(http::field::content_type, "application/json");
    if (!session_id_.empty()) {
      request_.set("Mcp-Session-Id", session_id_);
      request_.set("MCP-Protocol-Version", protocol_version_);
    }
    request_.keep_alive(true);
    request_.body() = std::move(body);
    request_.prepare_payload();
    return request_;
  }

  // Writes the current request and reads the whole answer; `then(ok)`.
  void exchange(std::function<void(bool)> then) {
    stream_.expires_after(timeout());
    http::async_write(stream_, request_,
                      [self = shared_from_this(), then = std::move(then)](beast::error_code ec, std::size_t) mutable {
                        if (ec) return self->exchange_failed("write", ec, then);
                        self->read_answer(std::move(then));
                      });
  }

  void read_answer(std::function<void(bool)> then) {
    parser_.emplace();
    parser_->body_limit(64 * 1024 * 1024);
    stream_.expires_after(timeout());
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this(), then = std::move(then)](beast::error_code ec, std::size_t) mutable {
                       if (ec) return self->exchange_failed("read", ec, then);
                       const auto& response = self->parser_->get();
                       if (response.result_int() >= 300) {
                         if (self->first_error.empty())
                           self->first_error = fmt::format("HTTP {}: {}", response.result_int(), response.body().substr(0, 200));
                         return then(false);
                       }
                       // A server that ends the connection after an answer (as
                       // SSE answers delimited by the close do) costs a new
                       // connection for the next request, which is measured.
                       if (!response.keep_alive() || self->parser_->need_eof()) self->drop_connection();
                       then(true);
                     });
  }

  void exchange_failed(std::string_view step, beast::error_code ec, const std::function<void(bool)>& then) {
    if (first_error.empty()) first_error = fmt::format("{}: {}", step, ec.message());
    drop_connection();
    then(false);
  }

  void drop_connection() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
    buffer_.clear();
  }

  void fail_open(const std::string& why) {
    first_error = why;
    run_.failed++;
    drop_connection();
    if (auto done = std::move(on_opened_)) done();
  }

  void finish_close() {
    drop_connection();
    if (auto done = std::move(on_closed_)) done();
  }

  std::chrono::nanoseconds timeout() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(run_.options.timeout));
  }

  beast::tcp_stream stream_;
  Run& run_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  std::optional<http::response_parser<http::string_body>> parser_;
  std::string session_id_;
  std::string protocol_version_{kProtocolVersion};
  long request_id_ = 0;
  bool checked_ = false;
  Clock::time_point started_{};
  std::function<void()> on_opened_;
  std::function<void()> on_closed_;
};

// Runs the io_context on the given number of threads until it has no work left.
void run_pool(asio::io_context& io, int threads) {
  io.restart();
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& thread : pool) thread.join();
}

double percentile(const std::vector<std::int64_t>& sorted, double fraction) {
  if (sorted.empty()) return 0.0;
  const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
  return static_cast<double>(sorted[std::min(rank, sorted.size() - 1)]) / 1e6;
}

int check_options(const Options& options) {
  if (options.sessions < 1 || options.sessions > 1024) return fmt::print(stderr, "--sessions must be 1..1024\n"), 2;
  if (options.duration <= 0 || options.duration > 600) return fmt::print(stderr, "--duration must be in (0, 600]\n"), 2;
  if (options.warmup < 0 || options.warmup > 60) return fmt::print(stderr, "--warmup must be in [0, 60]\n"), 2;
  if (options.threads < 1 || options.threads > 64) return fmt::print(stderr, "--threads must be 1..64\n"), 2;
  if (options.max_requests < 1) return fmt::print(stderr, "--max-requests must be positive\n"), 2;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app{"Closed-loop MCP load generator over streamable HTTP (loopback only)"};
  app.add_option("--url", options.url, "MCP endpoint, e.g. http://127.0.0.1:8000/mcp")->capture_default_str();
  app.add_option("--sessions", options.sessions, "Concurrent sessions, one connection each")->capture_default_str();
  app.add_option("--request", options.request, "What each session sends: list (tools/list) or call (test_plain)")
      ->check(CLI::IsMember({"list", "call"}))
      ->capture_default_str();
  app.add_option("--era", options.era,
                 "legacy: initialize and a session per connection; stateless: the 2026-07-28 revision, "
                 "_meta and routing headers on every request, no session")
      ->check(CLI::IsMember({"legacy", "stateless"}))
      ->capture_default_str();
  app.add_option("--duration", options.duration, "Seconds measured")->capture_default_str();
  app.add_option("--warmup", options.warmup, "Seconds of load before measuring starts")->capture_default_str();
  app.add_option("--max-requests", options.max_requests, "Stop after this many requests in all")->capture_default_str();
  app.add_option("--threads", options.threads, "Threads driving the sessions")->capture_default_str();
  app.add_option("--timeout", options.timeout, "Seconds allowed for one network step")->capture_default_str();
  app.add_flag("--json", options.json_output, "Print the figures as one JSON line");
  CLI11_PARSE(app, argc, argv);
  if (const auto bad = check_options(options)) return bad;

  std::string problem;
  const auto target = parse_target(options.url, problem);
  if (!target) {
    fmt::print(stderr, "mcp_load: {}\n", problem);
    return 2;
  }

  Run run;
  run.options = options;
  run.target = *target;
  run.request_kind = options.request == "list" ? "tools/list" : "tools/call";
  run.stateless = options.era == "stateless";

  asio::io_context io(options.threads);
  std::vector<std::shared_ptr<Session>> sessions;
  for (int i = 0; i < options.sessions; ++i) sessions.push_back(std::make_shared<Session>(io, run));

  // Phase 1: every session connects (and, legacy, says hello); nothing is
  // measured yet.
  for (auto& session : sessions) session->open([] {});
  run_pool(io, options.threads);
  if (run.failed > 0) {
    for (const auto& session : sessions)
      if (!session->first_error.empty()) {
        fmt::print(stderr, "mcp_load: a session could not start: {}\n", session->first_error);
        break;
      }
    return 1;
  }

  // Phase 2: load; answers completing inside the window are counted.
  const auto begin = Clock::now();
  run.window_start = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.warmup));
  run.window_end = run.window_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration));
  for (auto& session : sessions) session->start_loop();
  run_pool(io, options.threads);

  // Phase 3: say goodbye, so a long-running server does not keep the sessions.
  for (auto& session : sessions) session->close([] {});
  run_pool(io, options.threads);

  std::vector<std::int64_t> latencies;
  long errors = 0;
  long reconnects = 0;
  std::string first_error;
  auto last = run.window_start;
  for (const auto& session : sessions) {
    latencies.insert(latencies.end(), session->latencies_ns.begin(), session->latencies_ns.end());
    errors += session->errors;
    reconnects += session->reconnects;
    last = std::max(last, session->last_completion);
    if (first_error.empty() && session->errors > 0) first_error = session->first_error;
  }
  std::sort(latencies.begin(), latencies.end());
  // Stopped early by --max-requests: the window is as long as answers came.
  const auto measured_end = run.issued > options.max_requests ? last : run.window_end;
  const double seconds = std::chrono::duration<double>(measured_end - run.window_start).count();
  const double rps = seconds > 0 ? static_cast<double>(latencies.size()) / seconds : 0.0;
  double mean_ms = 0;
  for (const auto value : latencies) mean_ms += static_cast<double>(value) / 1e6;
  if (!latencies.empty()) mean_ms /= static_cast<double>(latencies.size());

  const json figures = {{"request", run.request_kind},
                        {"era", options.era},
                        {"sessions", options.sessions},
                        {"requests", latencies.size()},
                        {"seconds", seconds},
                        {"rps", rps},
                        {"p50_ms", percentile(latencies, 0.50)},
                        {"p99_ms", percentile(latencies, 0.99)},
                        {"mean_ms", mean_ms},
                        {"max_ms", latencies.empty() ? 0.0 : static_cast<double>(latencies.back()) / 1e6},
                        {"errors", errors},
                        {"reconnects", reconnects},
                        {"first_error", first_error}};
  if (options.json_output) {
    std::cout << figures.dump() << std::endl;
  } else {
    fmt::print("{} ({}) x{} sessions: {} requests in {:.2f} s = {:.0f} req/s; p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms; "
               "errors {}, reconnects {}\n",
               run.request_kind, options.era, options.sessions, latencies.size(), seconds, rps, percentile(latencies, 0.50),
               percentile(latencies, 0.99), figures["max_ms"].get<double>(), errors, reconnects);
    if (!first_error.empty()) fmt::print("first error: {}\n", first_error);
  }
  return errors > 0 ? 1 : 0;
}
