// How the operator commands hand their results over: the mapping as YAML on
// standard output, and the access report rendered for a person through the
// console-safe printer.
#pragma once

#include <nlohmann/json.hpp>

namespace tavrin::app::commands {

// The mapping as YAML on standard output.
void print_yaml(const nlohmann::ordered_json& result);

// Whether a command's result reports a failure anywhere: an `error`, a
// non-empty `failed` list, or a step whose status is "error". Such a command
// exits 1, so that scripts can rely on the code; the YAML has the detail.
bool any_step_failed(const nlohmann::ordered_json& result);

// The access report's text block, when the mapping is a report; a report
// that could not be built (only `error`) prints nothing.
void print_access(const nlohmann::ordered_json& report);

// A stack change's answer: its `error` as the "ERROR: " line (exit code 1),
// after the rest of the mapping as YAML when there is a rest (what a change
// that failed half way did and did not do); or the mapping without the
// report under `report_key` as YAML and then the report as text (exit code
// 0). A report that could not be built stays in the YAML with its `error`.
int print_change(nlohmann::ordered_json result, const char* report_key);

}  // namespace tavrin::app::commands
