#include "core/transport.h"

namespace tavrin {

std::string_view transport_name(Transport transport) {
  switch (transport) {
    case Transport::stdio:
      return "stdio";
    case Transport::sse:
      return "sse";
    case Transport::streamable_http:
      return "streamable-http";
  }
  return "streamable-http";
}

std::optional<Transport> parse_transport(std::string_view name) {
  for (const auto transport : TRANSPORTS)
    if (transport_name(transport) == name) return transport;
  return std::nullopt;
}

std::string_view endpoint_path(Transport transport) { return transport == Transport::sse ? "/sse" : "/mcp"; }

}  // namespace tavrin
