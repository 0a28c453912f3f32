// The MCP transports this program serves on. A setting or an option names one
// as text; it is parsed once, where the settings load, and everything past
// that point works with the value. The names are what settings files, logs
// and results show.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tavrin {

enum class Transport { stdio, sse, streamable_http };

inline constexpr std::array<Transport, 3> TRANSPORTS = {Transport::stdio, Transport::sse,
                                                        Transport::streamable_http};

// "stdio", "sse" or "streamable-http".
std::string_view transport_name(Transport transport);

// The transport of exactly that name; nothing for any other text.
std::optional<Transport> parse_transport(std::string_view name);

// The endpoint a client connects to: "/sse" on SSE, "/mcp" otherwise.
std::string_view endpoint_path(Transport transport);

}  // namespace tavrin
