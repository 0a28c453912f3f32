// Fuzzes the HTTP edge as a peer meets it: the bytes of the input go over a
// real loopback connection to the program's own HTTP server (streamable HTTP
// or SSE, bound to loopback), whose admission is the access-token gate of a
// listener beyond this host. Beside it the same head's values go through the
// checks alone: the Origin and Host rules for every kind of bind address, the
// bearer credential and the log's view of a header.
//
// What must hold: a request for anything but the liveness probe is answered
// with a success only when its Host and Origin name this host and its
// Authorization carries the token; every answer is HTTP; a header shown in
// the log keeps to its bound, shows no control character and stays valid
// UTF-8 when it was.
//
// Input: a byte choosing the transport, then the bytes a client sends.

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/layout.h"
#include "core/logging.h"
#include "core/text.h"
#include "fuzz_support.h"
#include "mcp/admission.h"
#include "mcp/http_guard.h"
#include "mcp/http_server.h"
#include "mcp/origin_check.h"
#include "mcp/protocol.h"
#include "mcp/tool_registry.h"
#include "stack/direct_access.h"

namespace {

using namespace tavrin;
using namespace tavrin::mcp;
using fuzz::broken;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr std::string_view kToken = "fuzz-token-0123456789abcdefghijklmnopqrstuvwxyz";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_as_loopback(std::string_view host) {
  const std::string name = lower(host);
  for (const std::string_view loopback : {"localhost", "127.0.0.1", "[::1]", "::1"})
    if (name.starts_with(loopback)) return true;
  return false;
}

// The host part of an origin as a browser writes it: after "://".
bool origin_is_loopback(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  return scheme_end != std::string_view::npos && starts_as_loopback(origin.substr(scheme_end + 3));
}

// A token comparison of its own: the scheme word in any letter case, blanks
// around, and exactly the token.
bool carries_token(std::string_view authorization) {
  const std::string_view text = trim(authorization);
  if (text.size() < 7 || lower(text.substr(0, 6)) != "bearer") return false;
  if (text[6] != ' ' && text[6] != '\t') return false;
  return trim(text.substr(7)) == kToken;
}

std::string header(const http::request<http::string_body>& request, std::string_view name) {
  const auto found = request.find(boost::beast::string_view(name.data(), name.size()));
  return found == request.end() ? std::string() : std::string(found->value());
}

void check_log_view(std::string_view value) {
  const std::string shown = header_for_log(value);
  for (const char c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) broken("a control character in the log's view", value);
  if (value.size() <= kLoggedHeaderLimit && shown.size() != value.size()) broken("a short header changed in length", value);
  if (value.size() > kLoggedHeaderLimit && shown.size() > kLoggedHeaderLimit + 32) broken("a long header shown whole", value);
  if (fuzz::valid_utf8(value) && !fuzz::valid_utf8(shown)) broken("a header cut inside a character", value);
}

// The checks alone on the head the request parser reads from the input.
void check_head_values(std::string_view bytes) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(64 * 1024);
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  if (!parser.is_header_done()) return;
  const auto& head = parser.get();
  const std::string host = header(head, "Host");
  const std::string origin = header(head, "Origin");
  for (const std::string_view bind : {"127.0.0.1", "localhost", "0.0.0.0", "::", "192.0.2.7"}) {
    const bool allowed = request_allowed(bind, host, origin);
    if (allowed && !origin_allowed(bind, origin)) broken("a request allowed whose origin is not", bytes);
    if (allowed && !origin.empty() && is_loopback_host(bind) && !origin_is_loopback(origin))
      broken("a foreign origin allowed on loopback", bytes);
    if (allowed && !host.empty() && is_loopback_host(bind) && !starts_as_loopback(host))
      broken("a foreign host allowed on loopback", bytes);
  }
  const std::string authorization = header(head, "Authorization");
  const auto credential = stack::direct_access::bearer_credential(authorization);
  if (!credential.empty() && authorization.find(credential) == std::string::npos)
    broken("a credential that is not part of the header", bytes);
  for (const auto& field : head) check_log_view(std::string_view(field.value().data(), field.value().size()));
}

struct Served {
  asio::io_context loop;
  Layout layout;
  ToolRegistry tools;
  std::unique_ptr<Dispatcher> dispatcher;
  std::array<std::unique_ptr<HttpServer>, 2> servers;  // streamable HTTP, SSE
  std::shared_ptr<stack::direct_access::Gate> gate;
  std::optional<bool> admitted;

  explicit Served(const std::filesystem::path& root) : layout(root) {
    log::set_root_level("CRITICAL");
    std::filesystem::create_directories(layout.etc_dir());
    std::ofstream(layout.http_token()) << kToken;
    ToolDeclaration echo;
    echo.name = "echo";
    echo.params = {{"text", ParamType::text}};
    echo.function = [](const Args& args) { return ToolAnswer(args.optional_text("text").value_or("")); };
    tools.add(std::move(echo));
    dispatcher = std::make_unique<Dispatcher>(loop.get_executor(), loop.get_executor(), tools,
                                              ServerIdentity{"fuzz", "0", ""});
    gate = std::make_shared<stack::direct_access::Gate>(layout);
    for (const bool sse : {false, true}) {
      HttpServerOptions options;
      options.host = "127.0.0.1";
      options.port = 0;
      options.sse = sse;
      options.limits.body_limit = 64 * 1024;
      // The gate of a listener beyond this host, asked for every request
      // although these connections arrive on loopback.
      options.admission = [this](const Arrival& arrival, std::string_view authorization) {
        const bool passed = gate->admit(arrival.peer, authorization);
        admitted = admitted.value_or(false) || passed;
        if (passed && !carries_token(authorization)) broken("the gate admitted a wrong token", authorization);
        return passed;
      };
      servers[sse ? 1 : 0] = std::make_unique<HttpServer>(loop, *dispatcher, options);
      servers[sse ? 1 : 0]->start();
    }
  }
};

// Sends the bytes on a fresh connection and gives all the server answered,
// within a bound: an event stream that stays open is cut.
std::string exchange(Served& served, int port, std::string_view bytes) {
  tcp::socket client(served.loop);
  // libFuzzer's timeout alarm can interrupt a blocking connect: a fresh
  // socket tries again.
  const tcp::endpoint server{asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
  boost::system::error_code connected;
  for (int attempt = 0; attempt < 10; ++attempt) {
    client.connect(server, connected);
    if (connected != asio::error::interrupted) break;
    boost::system::error_code ignored;
    client.close(ignored);
  }
  if (connected) throw boost::system::system_error(connected, "connect");
  std::string answer;
  bool done = false;
  asio::async_write(client, asio::buffer(bytes.data(), bytes.size()), [&](boost::system::error_code ec, std::size_t) {
    boost::system::error_code ignored;
    if (!ec) client.shutdown(tcp::socket::shutdown_send, ignored);
  });
  asio::async_read(client, asio::dynamic_buffer(answer), [&](boost::system::error_code, std::size_t) { done = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (!done && std::chrono::steady_clock::now() < deadline) served.loop.run_one_for(std::chrono::milliseconds(20));
  boost::system::error_code ignored;
  client.close(ignored);
  served.loop.restart();
  while (served.loop.poll() > 0) {
  }
  return answer;
}

// Every response in the answer: HTTP, and a success only where allowed.
void check_answer(std::string_view answer, std::string_view input, bool might_pass) {
  boost::beast::flat_buffer buffer;
  std::size_t offset = 0;
  while (offset < answer.size()) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 24);
    boost::system::error_code ec;
    const std::string_view rest = answer.substr(offset);
    const std::size_t used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
    if (ec == http::error::need_more || (!ec && !parser.is_header_done())) return;  // a stream cut by the bound
    if (ec) broken("an answer that is not HTTP", input);
    const unsigned status = parser.get().result_int();
    if (status >= 200 && status < 300 && !might_pass) broken("a request answered with success it may not have", input);
    if (!parser.is_done()) return;  // an event stream or a body still coming
    if (used == 0) return;
    offset += used;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("http_head");
  static Served served(scratch.root() / "stack");
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  const bool sse = (data[0] & 1) != 0;
  const std::string_view bytes = input.substr(1);
  check_head_values(bytes);

  // What may pass: the head the server reads (as its own parser reads it)
  // names this host and carries the token, or asks for the liveness probe.
  bool might_pass = false;
  {
    http::request_parser<http::string_body> parser;
    parser.eager(false);
    boost::system::error_code ec;
    parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
    // Requests after the first on the same connection are not looked at
    // here: a success for them is allowed when the token was ever right.
    if (parser.is_header_done()) {
      const auto& head = parser.get();
      const std::string host = header(head, "Host");
      const std::string origin = header(head, "Origin");
      const bool local = (host.empty() || starts_as_loopback(host)) && (origin.empty() || origin_is_loopback(origin));
      might_pass = local && carries_token(header(head, "Authorization"));
    }
  }
  served.admitted.reset();
  const std::string answer = exchange(served, served.servers[sse ? 1 : 0]->port(), bytes);
  // The liveness probe passes without a token; so may anything after a
  // request the gate admitted.
  const bool probe = answer.find("\"status\":\"ok\"") != std::string::npos;
  check_answer(answer, input, might_pass || probe || served.admitted.value_or(false));
  return 0;
}
