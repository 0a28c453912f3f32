// How the operator commands hand their results over: the mapping as YAML on
// standard output, and the access report rendered for a person through the
// console-safe printer.
#pragma once

#include <nlohmann/json.hpp>

namespace tavrin::app::commands {

// The mapping as YAML on standard output.
void print_yaml(const nlohmann::ordered_json& result);

// The access report's text block, when the mapping is a report; a report
// that could not be built (only `error`) prints nothing.
void print_access(const nlohmann::ordered_json& report);

}  // namespace tavrin::app::commands
