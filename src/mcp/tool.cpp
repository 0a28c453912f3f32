#include "mcp/tool.h"

#include <cmath>

#include <fmt/format.h>

#include "core/errors.h"

namespace tavrin::mcp {
namespace {

struct TypeInfo {
  ParamType type;
  const char* schema_type;
  const char* shown;  // how the type is named in an error the model reads
};

constexpr TypeInfo kTypes[] = {
    {ParamType::text, "string", "a string"},
    {ParamType::integer, "integer", "an integer"},
    {ParamType::number, "number", "a number"},
    {ParamType::boolean, "boolean", "a boolean"},
    {ParamType::text_list, "array", "a list of strings"},
    {ParamType::mapping, "object", "an object"},
    {ParamType::mapping_list, "array", "a list of objects"},
};

const TypeInfo& info(ParamType type) {
  for (const auto& entry : kTypes)
    if (entry.type == type) return entry;
  return kTypes[0];
}

const char* json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::number_float: return "number";
    default: return "integer";
  }
}

// A value that fits the type, normalised (an integral float becomes an integer).
std::optional<Json> coerce(ParamType type, const Json& value) {
  switch (type) {
    case ParamType::text:
      if (value.is_string()) return value;
      return std::nullopt;
    case ParamType::integer:
      if (value.is_number_integer()) return value;
      if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15)
          return Json(static_cast<long long>(d));
      }
      return std::nullopt;
    case ParamType::number:
      if (value.is_number()) return value;
      return std::nullopt;
    case ParamType::boolean:
      if (value.is_boolean()) return value;
      return std::nullopt;
    case ParamType::text_list:
      if (!value.is_array()) return std::nullopt;
      for (const auto& item : value)
        if (!item.is_string()) return std::nullopt;
      return value;
    case ParamType::mapping:
      if (value.is_object()) return value;
      return std::nullopt;
    case ParamType::mapping_list:
      if (value.is_array()) return value;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool supports_tasks(const ToolDeclaration& tool) {
  if (tool.task_support == TaskSupport::by_speed) return tool.slow;
  return tool.task_support != TaskSupport::forbidden;
}

Json input_schema(const std::vector<Param>& params) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& param : params) {
    Json property = Json::object();
    property["type"] = info(param.type).schema_type;
    if (param.type == ParamType::text_list) property["items"] = {{"type", "string"}};
    if (param.type == ParamType::mapping_list) property["items"] = {{"type", "object"}};
    if (!param.description.empty()) property["description"] = param.description;
    if (!param.required && !param.default_value.is_null()) property["default"] = param.default_value;
    properties[param.name] = std::move(property);
    if (param.required) required.push_back(param.name);
  }
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

ParsedArgs parse_arguments(const std::vector<Param>& params, const Json& arguments) {
  if (!arguments.is_null() && !arguments.is_object())
    return {std::nullopt, fmt::format("arguments must be an object, got {}", json_kind(arguments))};

  const Json given = arguments.is_null() ? Json::object() : arguments;
  for (const auto& [name, value] : given.items()) {
    const bool known = std::any_of(params.begin(), params.end(),
                                   [&](const Param& p) { return p.name == name; });
    if (known) continue;
    std::string names;
    for (const auto& p : params) names += (names.empty() ? "'" : ", '") + p.name + "'";
    return {std::nullopt, fmt::format("unexpected argument '{}'; this tool takes {}", name,
                                      names.empty() ? std::string("no arguments") : names)};
  }

  Json values = Json::object();
  for (const auto& param : params) {
    const auto found = given.find(param.name);
    if (found == given.end() || found->is_null()) {
      if (param.required)
        return {std::nullopt, fmt::format("missing required argument '{}'", param.name)};
      values[param.name] = param.default_value;
      continue;
    }
    auto fitted = coerce(param.type, *found);
    if (!fitted)
      return {std::nullopt, fmt::format("argument '{}' must be {}, got {}", param.name,
                                        info(param.type).shown, json_kind(*found))};
    values[param.name] = std::move(*fitted);
  }
  return {Args(std::move(values)), {}};
}

bool Args::present(const std::string& name) const {
  const auto found = values_.find(name);
  return found != values_.end() && !found->is_null();
}

const Json& Args::at(const std::string& name) const {
  const auto found = values_.find(name);
  if (found == values_.end()) throw InternalError(fmt::format("no argument named '{}' is declared", name));
  return *found;
}

std::string Args::text(const std::string& name) const {
  const auto& value = at(name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<std::string> Args::optional_text(const std::string& name) const {
  const auto& value = at(name);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

long long Args::integer(const std::string& name) const {
  const auto& value = at(name);
  return value.is_number() ? value.get<long long>() : 0;
}

std::optional<long long> Args::optional_integer(const std::string& name) const {
  const auto& value = at(name);
  if (!value.is_number()) return std::nullopt;
  return value.get<long long>();
}

double Args::number(const std::string& name) const {
  const auto& value = at(name);
  return value.is_number() ? value.get<double>() : 0.0;
}

bool Args::flag(const std::string& name) const {
  const auto& value = at(name);
  return value.is_boolean() && value.get<bool>();
}

std::vector<std::string> Args::texts(const std::string& name) const {
  const auto& value = at(name);
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& item : value) out.push_back(item.get<std::string>());
  return out;
}

const Json& Args::mapping(const std::string& name) const {
  static const Json empty = Json::object();
  const auto& value = at(name);
  return value.is_object() ? value : empty;
}

const Json& Args::list(const std::string& name) const {
  static const Json empty = Json::array();
  const auto& value = at(name);
  return value.is_array() ? value : empty;
}

}  // namespace tavrin::mcp
