#include "secrets/redact.h"

#include <algorithm>
#include <string>

namespace tavrin {

bool is_secret_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return std::any_of(SECRET_HINTS.begin(), SECRET_HINTS.end(),
                     [&](std::string_view hint) { return lower.find(hint) != std::string::npos; });
}

namespace {

nlohmann::ordered_json redact_within(const nlohmann::ordered_json& value, std::size_t depth) {
  if (!value.is_structured()) return value;
  if (depth >= kMaxWalkDepth) return REDACTED;
  if (value.is_array()) {
    auto walked = nlohmann::ordered_json::array();
    for (const auto& item : value) walked.push_back(redact_within(item, depth + 1));
    return walked;
  }
  auto walked = nlohmann::ordered_json::object();
  for (const auto& [key, member] : value.items())
    // A secret name with no value at all stays null: there is nothing to
    // hide, and "***" would say a secret was given when none was.
    walked[key] = !is_secret_name(key) ? redact_within(member, depth + 1)
                  : member.is_null()   ? nlohmann::ordered_json(nullptr)
                                       : nlohmann::ordered_json(REDACTED);
  return walked;
}

}  // namespace

nlohmann::ordered_json redact_by_name(const nlohmann::ordered_json& value) { return redact_within(value, 0); }

}  // namespace tavrin
