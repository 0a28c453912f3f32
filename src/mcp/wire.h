// How messages become bytes on every transport: compact JSON, UTF-8 as it is,
// any invalid byte in a text replaced rather than failing the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/json_rpc.h"

namespace tavrin::mcp {

std::string to_wire(const Json& message);

// The answer to request `id` whose result is already wire text: the same bytes
// as to_wire(rpc::result(id, value)) when `result` is to_wire(value), without
// copying and serializing the value again. For answers built once and sent
// many times.
std::string result_to_wire(const Json& id, std::string_view result);

// Parses one incoming message; nothing when the bytes are not JSON.
std::optional<Json> from_wire(std::string_view bytes);

}  // namespace tavrin::mcp
