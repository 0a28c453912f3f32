// How messages become bytes on every transport: compact JSON, UTF-8 as it is,
// any invalid byte in a text replaced rather than failing the answer.
#pragma once

#include <cstddef>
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

// How deep an incoming message may nest arrays and objects. Values are
// copied, printed and masked by walks that descend them, so a message
// nested without bound could exhaust the stack of whichever step walks it
// first; refusing it while parsing leaves no later step to trust with that.
// No message of MCP needs more than a handful of levels.
inline constexpr std::size_t kMaxNesting = 64;

// The one parse error of every transport for bytes that are not a message it
// takes: "Parse error", or what was wrong when it was more than bad JSON.
struct WireParse {
  std::optional<Json> message;
  std::string error;      // set when there is no message
  bool too_deep = false;  // JSON, but nested past kMaxNesting
};

// Parses one incoming message: not JSON, or nested deeper than kMaxNesting
// levels, gives no message and the error to answer with (code -32700).
WireParse parse_wire(std::string_view bytes);

// The nesting depth of the arrays and objects in JSON text (0 for a scalar),
// counted until it passes `limit`, when it gives limit + 1. Text that is not
// JSON gives some number; the parser refuses it anyway.
std::size_t nesting_depth(std::string_view bytes, std::size_t limit = kMaxNesting);

}  // namespace tavrin::mcp
