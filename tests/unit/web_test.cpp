// The web client against a real HTTP server on loopback, run by the test in a
// thread of its own: what it sends (user agent, path, proxy form), redirects,
// error statuses and a refused connection.
#include "install/web.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "loopback_http.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tavrin::install {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test_support::http_answer;
using test_support::LoopbackHttp;

std::string ok(const std::string& body) { return http_answer(200, body); }
std::string redirect(const std::string& location) { return test_support::http_redirect(location); }

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy of the test machine must not take these requests.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.unset(name);
  }
  test_support::ScopedEnv env_;
};

TEST_F(WebTest, GetsTheBodyWithTheUserAgentAndFollowsRedirects) {
  const std::string body = "{\"schema\": 1, \"пример\": \"тело\"}";
  LoopbackHttp server({{"/bin/manifest.json", ok(body)}, {"/moved", redirect("/bin/manifest.json")}});

  EXPECT_EQ(web_get(server.url("/moved")), body);
  const auto heads = server.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("GET /moved HTTP/1.1\r\n")) << heads[0];
  EXPECT_TRUE(heads[1].starts_with("GET /bin/manifest.json HTTP/1.1\r\n")) << heads[1];
  for (const auto& head : heads) EXPECT_NE(head.find("\r\nUser-Agent: mcp-tavrin\r\n"), std::string::npos) << head;
}

TEST_F(WebTest, DownloadsIntoAFile) {
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  LoopbackHttp server({{"/python/x.tar.gz", ok(body)}});
  test_support::TempDir dir;
  const auto file = dir.path() / "x.part";

  web_download(server.url("/python/x.tar.gz"), file);
  std::ifstream in(file, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), body);
}

TEST_F(WebTest, FailuresNameTheAddressAndNeverItsCredentials) {
  LoopbackHttp server({{"/loop", redirect("/loop")}});
  const int refused = [] {
    asio::io_context context;
    tcp::acceptor probe(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return static_cast<int>(probe.local_endpoint().port());
  }();
  struct Case {
    std::string url;
    std::string message;
  };
  const std::vector<Case> cases = {
      {server.url("/missing"), "the server answered HTTP 404"},
      {"http://127.0.0.1:" + std::to_string(refused) + "/x", "http://127.0.0.1:" + std::to_string(refused) + "/x"},
      {server.url("/loop"), "cannot fetch"},
      {"http://user:secret-pass@127.0.0.1:" + std::to_string(server.port()) + "/missing", "http://user:***@127.0.0.1"},
  };
  for (const auto& c : cases) {
    try {
      (void)web_get(c.url);
      ADD_FAILURE() << c.url << " did not fail";
    } catch (const WebError& failure) {
      const std::string message = failure.what();
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(message.find("secret-pass"), std::string::npos) << message;
    }
  }
}

TEST_F(WebTest, GoesThroughTheProxyTheEnvironmentNames) {
  // A proxy gets the whole address; some clients name the default port in it.
  LoopbackHttp proxy({{"http://release.invalid/bin/manifest.json", ok("through the proxy")},
                      {"http://release.invalid:80/bin/manifest.json", ok("through the proxy")}});
  env_.set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  env_.set("no_proxy", "");

  std::string body;
  EXPECT_NO_THROW(body = web_get("http://release.invalid/bin/manifest.json"));
  EXPECT_EQ(body, "through the proxy");
  const auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u) << (heads.empty() ? "" : heads[0]);
  EXPECT_TRUE(heads[0].starts_with("GET http://release.invalid")) << heads[0];
  EXPECT_NE(heads[0].find("/bin/manifest.json HTTP/1.1\r\n"), std::string::npos) << heads[0];
}

}  // namespace
}  // namespace tavrin::install
