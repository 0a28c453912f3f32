// Protection against DNS rebinding: a web page must not be able to reach the
// server through a name that resolves to this host. A request is refused when
// its Origin is present and not loopback (or the address the server is bound
// to), and, while the server is bound to loopback, when its Host is not.
#pragma once

#include <string_view>

namespace tavrin::mcp {

bool is_loopback_host(std::string_view host);

// `host_header` and `origin` may be empty (absent).
bool request_allowed(std::string_view bind_host, std::string_view host_header, std::string_view origin);

// The Origin half alone, for routes that any Host may reach (the liveness
// probe: it changes nothing and tells nothing secret, and the relay sends its
// own Host through the tunnel). A page of a foreign origin is still refused.
bool origin_allowed(std::string_view bind_host, std::string_view origin);

}  // namespace tavrin::mcp
