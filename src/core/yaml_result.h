// The YAML result every tool returns: a top-level mapping written in block
// style, keys in insertion order, non-ASCII as it is, null for absent values.
// Any text written here reads back unchanged in any YAML reader; the writer
// quotes whatever a reader could take for something else.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrin {

using Value = nlohmann::ordered_json;

// The YAML text of a mapping (a non-mapping is written as the document's one node).
std::string make_result(const Value& mapping);

// `status: ok`, then the given fields in their order.
std::string ok(const Value& fields = Value::object());

// `status: error`, `error: <message>`, then the given fields in their order.
std::string error(std::string_view message, const Value& fields = Value::object());

}  // namespace tavrin
