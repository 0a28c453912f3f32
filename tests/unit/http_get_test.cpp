#include "proc/http_get.h"

#include <chrono>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "loopback_http.h"

namespace tavrin::proc {
namespace {

using namespace std::chrono_literals;
using test_support::http_answer;
using test_support::LoopbackHttp;

TEST(HttpGet, GivesStatusAndBodyAndSendsAPlainGetOfTheTarget) {
  LoopbackHttp server(http_answer(200, R"({"configurations":[{"name":"a"}]})"));
  const auto answer = http_get("127.0.0.1", server.port(), "/", 3s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);
  EXPECT_EQ(answer->body, R"({"configurations":[{"name":"a"}]})");
  const std::string request = server.last_request();
  EXPECT_TRUE(request.starts_with("GET / HTTP/1.1\r\n")) << request;
  EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos) << request;
}

TEST(HttpGet, AnAnswerThatIsNotOkStillComesBackWithItsStatus) {
  LoopbackHttp server(http_answer(404, "no such page", "Not Found"));
  const auto answer = http_get("127.0.0.1", server.port(), "/configs/x", 3s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404u);
  EXPECT_EQ(answer->body, "no such page");
  EXPECT_TRUE(server.last_request().starts_with("GET /configs/x HTTP/1.1\r\n"));
}

TEST(HttpGet, NothingFromAListenerThatNeverAnswersOnceTheDeadlinePasses) {
  LoopbackHttp server("", false);
  EXPECT_FALSE(http_get("127.0.0.1", server.port(), "/", 300ms));
}

TEST(HttpGet, NothingFromAPortNobodyListensOn) {
  int port = 0;
  {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor taken(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = taken.local_endpoint().port();
  }
  EXPECT_FALSE(http_get("127.0.0.1", port, "/", 3s));
  EXPECT_FALSE(http_get("127.0.0.1", 0, "/", 3s));
}

TEST(HttpGet, NothingWhenTheBodyIsLargerThanTheCapOrTheAnswerIsNotHttp) {
  LoopbackHttp large(http_answer(200, std::string(4096, 'x')));
  EXPECT_FALSE(http_get("127.0.0.1", large.port(), "/", 3s, 1024));
  EXPECT_TRUE(http_get("127.0.0.1", large.port(), "/", 3s, 4096));

  LoopbackHttp garbage("SSH-2.0-OpenSSH_9.2\r\n\r\n");
  EXPECT_FALSE(http_get("127.0.0.1", garbage.port(), "/", 3s));
}

}  // namespace
}  // namespace tavrin::proc
