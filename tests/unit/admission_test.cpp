#include "mcp/admission.h"

#include <gtest/gtest.h>

namespace tavrin::mcp {
namespace {

TEST(Admission, OnlyALoopbackDestinationIsThisHost) {
  const struct {
    const char* local;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},         {"127.255.0.9", true},  {"::1", true},
      {"::ffff:127.0.0.1", true},  {"::ffff:127.3.2.1", true},
      // Addresses of this host's interfaces are reachable from the link.
      {"10.231.0.1", false},       {"192.168.1.5", false}, {"fe80::1", false},
      {"fe80::a00:27ff:fe4e:66a1", false},                 {"::ffff:10.0.0.1", false},
      {"2001:db8::1", false},
      // The system could not tell: never this host.
      {"0.0.0.0", false},          {"::", false},
      // Compatible (not mapped) IPv4 in IPv6 is not the loopback network.
      {"::127.0.0.1", false},
  };
  for (const auto& [local, loopback] : cases)
    EXPECT_EQ(arrived_on_loopback(boost::asio::ip::make_address(local)), loopback) << local;
  EXPECT_FALSE(arrived_on_loopback(boost::asio::ip::address()));
}

}  // namespace
}  // namespace tavrin::mcp
