// JSON-RPC 2.0 as MCP uses it: error codes and the shapes of answers.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin::mcp {

using Json = nlohmann::ordered_json;

namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// Transport-level refusals (no session, unknown session), as MCP servers send them.
inline constexpr int kBadRequest = -32000;
inline constexpr int kSessionNotFound = -32001;
// Refusals of the stateless revision: a routing header that disagrees with
// the body, a client capability a request would need but did not declare,
// a protocol version this server does not speak per request.
inline constexpr int kHeaderMismatch = -32020;
inline constexpr int kMissingClientCapability = -32021;
inline constexpr int kUnsupportedProtocolVersion = -32022;

Json result(const Json& id, Json value);
Json error(const Json& id, int code, std::string_view message);
Json notification(std::string_view method, Json params);

// What one incoming message is.
enum class Kind { request, notification, response, invalid };
Kind classify(const Json& message);

// The key under which a request id is remembered (ids may be numbers or texts).
std::string id_key(const Json& id);
}  // namespace rpc

}  // namespace tavrin::mcp
