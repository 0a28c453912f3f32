// Starting and status, the part that needs no process: the address
// collision rule. Starting, stopping and status against real processes and
// sockets are in service_control_posix_test.cpp.
#include <gtest/gtest.h>

#include "stack/service_control.h"

namespace tavrin::stack::service {
namespace {

TEST(ServiceListeners, AddressesCollideWhenOneBindWouldTakeTheOther) {
  struct Case {
    const char* address;
    const char* host;
    bool collides;
  };
  const Case cases[] = {
      {"0.0.0.0", "127.0.0.1", true},  {"::", "192.168.1.5", true},      {"*", "::1", true},
      {"192.168.1.5", "0.0.0.0", true}, {"::1", "127.0.0.1", true},       {"127.0.0.1", "localhost", true},
      {"192.168.1.5", "192.168.1.5", true}, {"192.168.1.5", "127.0.0.1", false}, {"127.0.0.2", "127.0.0.1", false},
      {"10.0.0.1", "192.168.1.5", false},
  };
  for (const auto& c : cases) EXPECT_EQ(collides(c.address, c.host), c.collides) << c.address << " / " << c.host;
}

}  // namespace
}  // namespace tavrin::stack::service
