// How messages become bytes on every transport: compact JSON, UTF-8 as it is,
// any invalid byte in a text replaced rather than failing the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/json_rpc.h"

namespace tavrin::mcp {

std::string to_wire(const Json& message);

// Parses one incoming message; nothing when the bytes are not JSON.
std::optional<Json> from_wire(std::string_view bytes);

}  // namespace tavrin::mcp
