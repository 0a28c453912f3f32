// Where the stack servers listen and how others reach them: the address they
// bind to, the address advertised to the connector and to agents, the address
// a health probe dials, and how a server's URL is written. No state of its own.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/settings.h"

namespace tavrin::stack {

// Host texts compared exactly (case-sensitive), as the settings carry them.
inline constexpr std::array<std::string_view, 4> LOOPBACK = {"::1", "[::1]", "localhost", "127.0.0.1"};
inline constexpr std::array<std::string_view, 4> WILDCARD = {"::", "[::]", "0.0.0.0", "*"};

inline constexpr std::string_view kLoopbackAddress = "127.0.0.1";

bool is_loopback(std::string_view host);
bool is_wildcard(std::string_view host);

// The address the stack servers bind to: the first non-empty of the
// `bind_host` and `host` settings and 127.0.0.1, then trimmed. By default the
// stack binds where the program itself listens.
std::string bind_host(const Settings& settings);

// The address others use to reach the stack servers: `bind_host`, with a
// wildcard replaced by 127.0.0.1. Never a wildcard.
std::string advertise_host(const Settings& settings);

// The address a TCP health probe dials for a server bound to `host`.
std::string probe_host(std::string_view host);

// "http://<host>:<port><path>": a wildcard is shown as 127.0.0.1, an IPv6
// address gets its square brackets when it has none; the path is appended as
// it came.
// The transport the stack servers serve: the `transport` setting, except
// that a program served over stdio (a local client started it) still runs
// its servers over streamable HTTP: a detached server has no client on its
// standard input, and one told to use stdio would end at once.
Transport server_transport(const Settings& settings);

std::string url(std::string_view host, int port, std::string_view path = "");

}  // namespace tavrin::stack
