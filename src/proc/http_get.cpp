/*
 * Runs one GET as a chain of asynchronous steps on a private io_context, which lets a single timer
 * on the stream cover connect, write and read. Each step starts the next one only on success, and
 * only the last one fills the answer. The caller is blocked in context.run() until the chain ends,
 * so any failure along the way shows up as an answer that was never set.
 */
#include "proc/http_get.h"

#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace tavrin::proc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string_view without_brackets(std::string_view host) {
  // "[::1]" becomes "::1", the form the resolver takes; the size test also keeps front() and
  // back() off an empty text.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

std::optional<HttpAnswer> http_get(std::string_view host, int port, std::string_view target,
                                   std::chrono::duration<double> deadline, std::size_t body_cap) {
  if (port <= 0 || port > 65535) return std::nullopt;
  const std::string address(without_brackets(host));
  asio::io_context context;
  boost::system::error_code failure;
  // The hosts asked here are addresses or names from the hosts file, which
  // resolve at once, so resolving outside the deadline keeps no caller waiting.
  const auto endpoints = tcp::resolver(context).resolve(address, std::to_string(port), failure);
  if (failure) return std::nullopt;

  beast::tcp_stream stream(context);
  // One point in time for every step: connect, write and read together.
  stream.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline));

  // The 11 is Beast's notation for HTTP/1.1.
  http::request<http::empty_body> request{http::verb::get, std::string(target.empty() ? "/" : target), 11};
  // A host name or an IPv4 address has no colon. An IPv6 address needs its brackets back, as in
  // "[::1]:8080", to keep its colons apart from the port's.
  const bool ipv6 = address.find(':') != std::string::npos;
  request.set(http::field::host, ipv6 ? "[" + address + "]:" + std::to_string(port) : address + ":" + std::to_string(port));
  request.set(http::field::connection, "close");

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Must be set before the read starts; a larger body then ends the read with an error.
  parser.body_limit(body_cap);
  std::optional<HttpAnswer> answer;

  // The handlers capture locals by reference, which holds because run() below returns only after
  // the last of them.
  stream.async_connect(endpoints, [&](const boost::system::error_code& connected, const tcp::endpoint&) {
    if (connected) return;
    http::async_write(stream, request, [&](const boost::system::error_code& written, std::size_t) {
      if (written) return;
      http::async_read(stream, buffer, parser, [&](const boost::system::error_code& read, std::size_t) {
        if (read) return;
        auto& response = parser.get();
        answer = HttpAnswer{response.result_int(), std::move(response.body())};
      });
    });
  });
  // When the deadline passes, the stream cancels the pending step and its handler sees an error,
  // so run() comes to an end.
  context.run();
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return answer;
}

}  // namespace tavrin::proc
