// Whether a network peer is this host itself: a loopback address or one of
// the addresses of the host's own interfaces. A connection from one of those
// comes from a program on this machine (the connector, a local agent), even
// when it reaches a listener on a LAN address. Asks the system anew on every
// call, so an address that came up after start is known.
#pragma once

#include <vector>

#include <boost/asio/ip/address.hpp>

namespace tavrin::proc {

// The addresses of this host's interfaces, loopback ones included; empty when
// the system cannot tell (then only loopback counts as this host).
std::vector<boost::asio::ip::address> host_addresses();

// Loopback, or one of `host_addresses`. An IPv4 address mapped into IPv6
// counts as the IPv4 address it carries; the unspecified address never counts.
bool is_this_host(const boost::asio::ip::address& peer);

}  // namespace tavrin::proc
