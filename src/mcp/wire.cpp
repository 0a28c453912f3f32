#include "mcp/wire.h"

namespace tavrin::mcp {

std::string to_wire(const Json& message) {
  return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> from_wire(std::string_view bytes) {
  auto parsed = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace tavrin::mcp
