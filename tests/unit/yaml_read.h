// A tool's YAML result read back into JSON terms, so tests compare whole
// answers: mappings in document order, scalars as text except the booleans,
// nulls and integers the writer leaves unquoted.
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

namespace tavrin::test_support {

inline nlohmann::ordered_json to_json(const YAML::Node& node) {
  using Json = nlohmann::ordered_json;
  if (node.IsMap()) {
    Json out = Json::object();
    for (const auto& item : node) out[item.first.as<std::string>()] = to_json(item.second);
    return out;
  }
  if (node.IsSequence()) {
    Json out = Json::array();
    for (const auto& item : node) out.push_back(to_json(item));
    return out;
  }
  if (node.IsNull()) return nullptr;
  const std::string text = node.as<std::string>();
  if (node.Tag() == "?") {
    if (text == "true") return true;
    if (text == "false") return false;
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return std::stoll(text);
  }
  return text;
}

inline nlohmann::ordered_json parsed(const std::string& yaml) { return to_json(YAML::Load(yaml)); }

}  // namespace tavrin::test_support
