// Replacing what is installed with a newer build: a stack server's code in
// place, keeping its environment and state, and the program's own
// executable. Both default to a dry run.
#pragma once

#include <optional>
#include <string>

#include "operations/updater.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

// `name` a registry name or "all"; `execute` false gives the plan.
Value update_mcp_server(const Runtime& runtime, const operations::UpdateRequest& request, bool execute);
Tool update_mcp_server_tool();

Value self_update_tool_call(const Runtime& runtime, const std::optional<std::string>& base_url, bool execute);
Tool self_update_tool();

// The answer for an update's mapping: "ok" with it, or an error with its
// `error` and every other key of it.
Value answer_of(Value result);

// In registration order.
Family update_tools();

}  // namespace tavrin::tools
