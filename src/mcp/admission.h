// Who may use the MCP endpoints of the HTTP transports. The layer only asks
// and answers; the rule (which peers, which credential) belongs to the
// program that serves.
#pragma once

#include <functional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace tavrin::mcp {

// Whether a request to an MCP endpoint may pass, from the peer's address and
// its Authorization header (empty when absent). Called on the loop thread for
// every request but the liveness probe; a refusal is answered 401 with
// "WWW-Authenticate: Bearer" and nothing else, so the check alone decides
// what a refused peer learns and what is logged about it. It must be quick.
using Admission = std::function<bool(const boost::asio::ip::address& peer, std::string_view authorization)>;

}  // namespace tavrin::mcp
