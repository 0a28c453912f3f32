// Where MCP endpoints live on the HTTP transports.
#pragma once

#include <string>
#include <string_view>

namespace tavrin {

// The MCP endpoint path of a transport: "/sse" for SSE, "/mcp" otherwise.
inline std::string http_path(std::string_view transport) { return transport == "sse" ? "/sse" : "/mcp"; }

}  // namespace tavrin
