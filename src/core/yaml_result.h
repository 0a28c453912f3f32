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

// The result mappings tools return: `status: ok`, then the given fields in
// their order; `status: error`, `error: <message>`, then the given fields.
Value ok_result(const Value& fields = Value::object());
Value error_result(std::string_view message, const Value& fields = Value::object());

// The YAML text of those mappings.
std::string ok(const Value& fields = Value::object());

// `status: error`, `error: <message>`, then the given fields in their order.
std::string error(std::string_view message, const Value& fields = Value::object());

}  // namespace tavrin
