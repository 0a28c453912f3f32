// The one runner every tool call goes through, and the one place where a
// product tool becomes an MCP tool. For each call it checks the arguments by
// the class each parameter declares, applies the production guard to a tool
// that would change a base marked production, runs the tool, answers any
// failure with the guard's error result (plain and slow tools alike), masks
// every known secret in the whole answer and writes the answer as YAML (and
// hands the same mapping on as the structured result). No
// tool checks, guards, masks or renders any of that itself.
#pragma once

#include <string>
#include <vector>

#include "mcp/tool_registry.h"
#include "runtime/runtime.h"
#include "tools/tool.h"

namespace tavrin::tools {

// The call's answer as the runner gives it, before it is written as YAML;
// `failed` tells whether the tool broke (the answer is the guard's).
Value run_call(const Tool& tool, const Runtime& runtime, const Args& args, bool* failed = nullptr);

// The MCP behaviour hints of a row: readOnlyHint, destructiveHint,
// idempotentHint (when declared), openWorldHint.
Value annotations_of(const Tool& tool);

// The JSON Schema of the row's structured answers: an object with `status`
// (text) and `error` (text or null), then the declared keys; further keys
// allowed.
Value output_schema_of(const Tool& tool);

// The row made whole and checked: a guarded tool gains `confirm_production`
// when it lacks one. Throws InternalError for a text parameter without a
// class, a class naming no parameter, a switch list without switches, or a
// guarded tool without a `profile` parameter.
Tool checked_row(Tool tool);

// The tool bound to the runtime it runs with. The runtime must outlive the
// returned declaration.
mcp::ToolDeclaration bind(Tool tool, const Runtime& runtime);

// Every tool of the program, bound to the runtime, in the order of the tool
// table.
void register_tools(mcp::ToolRegistry& registry, const Runtime& runtime);

}  // namespace tavrin::tools
