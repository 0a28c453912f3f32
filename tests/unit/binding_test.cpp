/*
 * Checks how configured addresses turn into the address a server listens on, the one given to
 * clients and the one shown in a URL. Each test runs a table of cases through functions that work
 * on the values passed to them, so no socket is opened.
 */
#include "stack/binding.h"

#include <gtest/gtest.h>

namespace tavrin::stack {
namespace {

Settings with_hosts(const std::string& bind, const std::string& host) {
  Settings settings;
  settings.bind_host = bind;
  settings.host = host;
  return settings;
}

TEST(BindingTest, BindHostIsTheFirstSetAddressTrimmed) {
  struct Case {
    const char* bind;
    const char* host;
    const char* bound;
    const char* advertised;
  };
  const Case cases[] = {
      {"", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"", "", "127.0.0.1", "127.0.0.1"},
      {"", " 10.1.2.3\t", "10.1.2.3", "10.1.2.3"},
      {"0.0.0.0", "127.0.0.1", "0.0.0.0", "127.0.0.1"},
      {" :: ", "127.0.0.1", "::", "127.0.0.1"},
      {"192.168.137.5", "0.0.0.0", "192.168.137.5", "192.168.137.5"},
      {"", "*", "*", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const Settings settings = with_hosts(c.bind, c.host);
    EXPECT_EQ(bind_host(settings), c.bound) << "'" << c.bind << "' '" << c.host << "'";
    EXPECT_EQ(advertise_host(settings), c.advertised) << "'" << c.bind << "' '" << c.host << "'";
  }
}

TEST(BindingTest, HostSetsAreComparedExactly) {
  for (const char* host : {"::1", "[::1]", "localhost", "127.0.0.1"}) EXPECT_TRUE(is_loopback(host)) << host;
  for (const char* host : {"LOCALHOST", "127.0.0.2", "0.0.0.0", " localhost", ""}) EXPECT_FALSE(is_loopback(host)) << host;

  for (const char* host : {"::", "[::]", "0.0.0.0", "*"}) EXPECT_EQ(probe_host(host), "127.0.0.1") << host;
  for (const char* host : {"0.0.0.0 ", "192.168.137.5", "::1", "localhost"}) EXPECT_EQ(probe_host(host), host) << host;
}

// An IPv6 address contains colons, so without brackets the port could not be told from it. A host
// that already has brackets must not get a second pair.
TEST(BindingTest, UrlShowsWildcardsAsLoopbackAndBracketsIpv6) {
  struct Case {
    const char* host;
    int port;
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"::1", 8766, "", "http://[::1]:8766"},
      {"[::1]", 8766, "", "http://[::1]:8766"},
      {"fe80::1", 8768, "/sse", "http://[fe80::1]:8768/sse"},
      {"localhost", 8766, "/mcp", "http://localhost:8766/mcp"},
      {"0.0.0.0", 8766, "/sse", "http://127.0.0.1:8766/sse"},
      {"::", 8770, "", "http://127.0.0.1:8770"},
      {"192.168.137.5", 8772, "/mcp", "http://192.168.137.5:8772/mcp"},
  };
  for (const auto& c : cases) EXPECT_EQ(url(c.host, c.port, c.path), c.url) << c.host;
}

}  // namespace
}  // namespace tavrin::stack
