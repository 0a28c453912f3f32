#include "mcp/origin_check.h"

#include <gtest/gtest.h>

namespace tavrin::mcp {
namespace {

TEST(OriginCheckTest, Table) {
  struct Case {
    const char* bind;
    const char* host;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1:8772", "", true},
      {"127.0.0.1", "localhost:8772", "http://localhost:8772", true},
      {"127.0.0.1", "[::1]:8772", "http://[::1]:8772", true},
      {"127.0.0.1", "", "", true},
      {"127.0.0.1", "evil.example.com:8772", "", false},
      {"127.0.0.1", "127.0.0.1:8772", "http://evil.example.com", false},
      {"127.0.0.1", "127.0.0.1:8772", "null", false},
      {"127.0.0.1", "127.0.0.1.evil.com", "", false},
      {"0.0.0.0", "10.0.0.5:8772", "", true},
      {"0.0.0.0", "10.0.0.5:8772", "http://evil.example.com", false},
      {"0.0.0.0", "10.0.0.5:8772", "http://127.0.0.1:3000", true},
      {"10.0.0.5", "10.0.0.5:8772", "http://10.0.0.5:8772", true},
      {"10.0.0.5", "10.0.0.5:8772", "https://LOCALHOST", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request_allowed(c.bind, c.host, c.origin), c.allowed) << c.bind << " | " << c.host << " | " << c.origin;
}

// Routes open to any Host still refuse a page of a foreign origin.
TEST(OriginCheckTest, OriginAloneIgnoresTheHost) {
  struct Case {
    const char* bind;
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", "", true},
      {"127.0.0.1", "http://localhost:8772", true},
      {"127.0.0.1", "http://evil.example.com", false},
      {"127.0.0.1", "null", false},
      {"0.0.0.0", "http://10.0.0.5:8772", false},
      {"10.0.0.5", "http://10.0.0.5:8772", true},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_allowed(c.bind, c.origin), c.allowed) << c.bind << " | " << c.origin;
}

}  // namespace
}  // namespace tavrin::mcp
