#include "mcp/http_server.h"

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include "mcp/protocol.h"
#include "mcp/tool_registry.h"

namespace tavrin::mcp {
namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

struct Asked {
  std::string local;
  std::string peer;
  std::string authorization;
};

// One HTTP server on a loopback port whose admission lets in only "Bearer good"
// and remembers what it was asked.
class AdmissionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    HttpServerOptions options;
    options.port = 0;
    options.sse = GetParam();
    options.admission = [this](const Arrival& arrival, std::string_view authorization) {
      asked_.push_back({arrival.local.to_string(), arrival.peer.to_string(), std::string(authorization)});
      return authorization == "Bearer good";
    };
    server_ = std::make_unique<HttpServer>(loop_, dispatcher_, options);
    server_->start();
    thread_ = std::thread([this] { loop_.run(); });
  }
  void TearDown() override {
    work_.reset();
    loop_.stop();
    thread_.join();
    server_.reset();
    workers_.join();
  }

  http::response<http::string_body> ask(http::verb verb, const std::string& target, const std::string& authorization) {
    boost::asio::io_context client;
    tcp::socket socket(client);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server_->port())});
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::accept, "application/json, text/event-stream");
    if (!authorization.empty()) request.set(http::field::authorization, authorization);
    if (verb == http::verb::post) {
      request.set(http::field::content_type, "application/json");
      request.body() = R"({"jsonrpc": "2.0", "id": 1, "method": "ping"})";
      request.prepare_payload();
    }
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // An event stream never ends: its header is answer enough.
    if (verb == http::verb::get && target != "/health" && authorization == "Bearer good") {
      http::read_header(socket, buffer, parser);
    } else {
      http::read(socket, buffer, parser);
    }
    return parser.release();
  }

  boost::asio::io_context loop_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(loop_);
  boost::asio::thread_pool workers_{1};
  ToolRegistry tools_;
  Dispatcher dispatcher_{loop_.get_executor(), workers_.get_executor(), tools_, {"test", "1.0.0", ""}};
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  std::vector<Asked> asked_;  // written on the loop thread, read after the answer
};

TEST_P(AdmissionTest, ARefusedRequestGetsABare401AndTheLivenessProbeIsNeverAsked) {
  const bool sse = GetParam();
  const auto verb = sse ? http::verb::get : http::verb::post;
  const std::string endpoint = sse ? "/sse" : "/mcp";

  for (const std::string authorization : {"", "Bearer bad"}) {
    const auto refused = ask(verb, endpoint, authorization);
    EXPECT_EQ(refused.result_int(), 401u) << authorization;
    EXPECT_EQ(refused[http::field::www_authenticate], "Bearer");
    EXPECT_EQ(refused.body(), "");
  }
  // The messages route of the older transport is guarded as well.
  if (sse) {
    EXPECT_EQ(ask(http::verb::post, "/messages?session_id=x", "").result_int(), 401u);
  }

  // Let in: what comes next is the transport's own answer.
  const auto admitted = ask(verb, endpoint, "Bearer good");
  EXPECT_EQ(admitted.result_int(), sse ? 200u : 400u);

  const std::size_t before = asked_.size();
  EXPECT_EQ(ask(http::verb::get, "/health", "").result_int(), 200u);
  EXPECT_EQ(asked_.size(), before);

  ASSERT_FALSE(asked_.empty());
  EXPECT_EQ(asked_.front().local, "127.0.0.1");
  EXPECT_EQ(asked_.front().peer, "127.0.0.1");
  EXPECT_EQ(asked_.front().authorization, "");
  EXPECT_EQ(asked_[1].authorization, "Bearer bad");
}

// Sends a request's head alone, announcing a body it never sends, and gives
// what comes back: a refusal must come without waiting for the body.
std::string head_only(int port, const std::string& head) {
  boost::asio::io_context client;
  tcp::socket socket(client);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  boost::asio::write(socket, boost::asio::buffer(head));
  std::string got;
  boost::system::error_code ec;
  char chunk[4096];
  // The server answers and closes: the read ends with the connection.
  for (std::size_t n; (n = socket.read_some(boost::asio::buffer(chunk), ec)) > 0 || !ec;) got.append(chunk, n);
  return got;
}

TEST_P(AdmissionTest, ARefusalIsDecidedOnTheHeadersAndNoBodyIsAwaited) {
  const std::string endpoint = GetParam() ? "/messages?session_id=x" : "/mcp";
  const std::string announced = "Content-Type: application/json\r\nContent-Length: 15728640\r\n\r\n";
  const auto unauthorized = head_only(server_->port(), "POST " + endpoint + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + announced);
  EXPECT_TRUE(unauthorized.starts_with("HTTP/1.1 401")) << unauthorized;
  EXPECT_NE(unauthorized.find("Connection: close"), std::string::npos);
  // A foreign Origin is refused before the admission is even asked.
  const std::size_t before = asked_.size();
  const auto foreign = head_only(server_->port(), "POST " + endpoint +
                                                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer good\r\n"
                                                      "Origin: http://evil.example\r\n" + announced);
  EXPECT_TRUE(foreign.starts_with("HTTP/1.1 403")) << foreign;
  EXPECT_EQ(asked_.size(), before);
  // Admitted, a body past the bound is refused as too large, again before it is read.
  const auto large = head_only(server_->port(), "POST " + endpoint +
                                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer good\r\n"
                                                    "Content-Length: 16777217\r\n\r\n");
  EXPECT_TRUE(large.starts_with("HTTP/1.1 413")) << large;
}

// A request of the stateless revision needs no session, yet passes the same
// gate on its headers: naming that revision is no way around the token.
TEST_P(AdmissionTest, AStatelessRequestPassesTheSameAdmission) {
  if (GetParam()) GTEST_SKIP() << "the older SSE transport has no stateless requests";
  const std::string head =
      "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nMCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/list\r\n"
      "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\nConnection: close\r\n";
  const auto refused = head_only(server_->port(), head + "Content-Length: 15728640\r\n\r\n");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 401")) << refused;

  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"_meta":{)"
      R"("io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
  const auto served = head_only(server_->port(), head + "Authorization: Bearer good\r\nContent-Length: " +
                                                     std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(served.starts_with("HTTP/1.1 200")) << served;
  EXPECT_NE(served.find(R"("resultType":"complete")"), std::string::npos) << served;
  EXPECT_EQ(served.find("Mcp-Session-Id"), std::string::npos) << "no session is opened";
}

INSTANTIATE_TEST_SUITE_P(BothTransports, AdmissionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "sse" : "streamable"; });

}  // namespace
}  // namespace tavrin::mcp
