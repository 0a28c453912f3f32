#include "mcp/json_rpc.h"

namespace tavrin::mcp::rpc {

Json result(const Json& id, Json value) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(value)}};
}

Json error(const Json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

Json notification(std::string_view method, Json params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

Kind classify(const Json& message) {
  if (!message.is_object()) return Kind::invalid;
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return Kind::invalid;
  const auto method = message.find("method");
  const auto id = message.find("id");
  const bool has_id = id != message.end();
  if (has_id && !id->is_string() && !id->is_number_integer() && !id->is_number_float() && !id->is_null())
    return Kind::invalid;
  if (method != message.end()) {
    if (!method->is_string()) return Kind::invalid;
    if (!has_id) return Kind::notification;
    return id->is_null() ? Kind::invalid : Kind::request;
  }
  if (has_id && (message.contains("result") || message.contains("error"))) return Kind::response;
  return Kind::invalid;
}

std::string id_key(const Json& id) { return id.dump(); }

}  // namespace tavrin::mcp::rpc
