#include "proc/host_addresses.h"

#include <algorithm>

namespace tavrin::proc {
namespace {

namespace ip = boost::asio::ip;

ip::address plain(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

// An IPv6 link-local address carries the interface it was seen on; the same
// address on the same host is the same peer whatever the scope says.
bool same_address(const ip::address& a, const ip::address& b) {
  if (a.is_v6() && b.is_v6()) return a.to_v6().to_bytes() == b.to_v6().to_bytes();
  return a == b;
}

}  // namespace

bool is_this_host(const ip::address& peer) {
  const auto address = plain(peer);
  if (address.is_unspecified()) return false;
  if (address.is_loopback()) return true;
  const auto own = host_addresses();
  return std::any_of(own.begin(), own.end(), [&](const ip::address& mine) { return same_address(plain(mine), address); });
}

}  // namespace tavrin::proc
