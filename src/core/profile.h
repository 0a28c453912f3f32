// A credential profile as every layer sees it: a mapping of field name to
// value, in the order the fields were first set. The store encrypts it, the
// 1C runners read their connection and logins from it, the tools edit it.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin {

using ProfileRecord = nlohmann::ordered_json;

// A field as text: a string as it is, another value as its JSON text, an
// absent or null field (or a record that is not a mapping) as "".
std::string field_text(const ProfileRecord& profile, std::string_view field);

}  // namespace tavrin
