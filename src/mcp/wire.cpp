#include "mcp/wire.h"

namespace tavrin::mcp {

std::string to_wire(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string result_to_wire(const Json& id, std::string_view result) {
  // The member order of rpc::result: jsonrpc, id, result.
  constexpr std::string_view head = R"({"jsonrpc":"2.0","id":)";
  constexpr std::string_view middle = R"(,"result":)";
  const auto id_text = to_wire(id);
  std::string message;
  message.reserve(head.size() + id_text.size() + middle.size() + result.size() + 1);
  message.append(head).append(id_text).append(middle).append(result).push_back('}');
  return message;
}

std::optional<Json> from_wire(std::string_view bytes) {
  auto parsed = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace tavrin::mcp
