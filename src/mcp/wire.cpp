#include "mcp/wire.h"

#include <fmt/format.h>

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

std::size_t nesting_depth(std::string_view bytes, std::size_t limit) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (in_text) {
      if (c == '\\') ++i;  // the escaped character cannot end the text
      else if (c == '"') in_text = false;
      continue;
    }
    if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest && (deepest = depth) > limit) return limit + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

WireParse parse_wire(std::string_view bytes) {
  if (nesting_depth(bytes) > kMaxNesting)
    return {std::nullopt, fmt::format("Parse error: nested deeper than {} levels", kMaxNesting), true};
  auto parsed = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return {std::nullopt, "Parse error", false};
  return {std::move(parsed), {}, false};
}

}  // namespace tavrin::mcp
