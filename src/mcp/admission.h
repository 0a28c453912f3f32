// Who may use the MCP endpoints of the HTTP transports. The layer asks and
// answers; which credential a peer must show belongs to the program that
// serves. What the layer does know is where a connection arrived: only a
// program of this host can reach a loopback address, so a connection that
// arrived on one is this host's, whatever address it claims to come from.
#pragma once

#include <functional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace tavrin::mcp {

// Both ends of one connection: the address it arrived on (this host's side)
// and the address it came from. A dual-stack listener's IPv4 addresses are
// given as IPv4. Either may be unspecified when the system could not tell.
struct Arrival {
  boost::asio::ip::address local;
  boost::asio::ip::address peer;
};

// Whether a connection that arrived on `local` came from this host: a
// loopback destination (127.0.0.0/8, ::1, or ::ffff:127.0.0.0/104). The
// source is never consulted: an address on the link (a link-local one above
// all) can be claimed by any neighbour, a loopback destination cannot be
// reached from outside.
bool arrived_on_loopback(const boost::asio::ip::address& local);

// Whether a request to an MCP endpoint may pass, from where its connection
// arrived and its Authorization header (empty when absent). Called on the
// loop thread for every request but the liveness probe, once its request
// line and headers are in and before any of its body is read; a refusal is
// answered 401 with "WWW-Authenticate: Bearer" and nothing else, and the
// connection closes, so the check alone decides what a refused peer learns
// and what is logged about it. It must be quick.
using Admission = std::function<bool(const Arrival& arrival, std::string_view authorization)>;

}  // namespace tavrin::mcp
