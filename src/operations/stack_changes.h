// Operations on an installed stack that the operator's `start`, `transport`
// and `project` commands run (the boot entry runs `start` too). The last two
// exist so that one setting can change without a reinstall, which would throw
// away the servers' environments and the syntax index: they edit the settings
// file line by line, the connector map and the boot entry, say what must be
// restarted, and restart nothing themselves.
#pragma once

#include <optional>
#include <string_view>

#include "core/progress.h"
#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

// Brings up every installed server (onec, rowline, syntax, connector) and the
// program's own server; what cannot run yet is skipped with its reason and a
// running one is left alone, unless `restart` first stops every running one
// (the connector reads its map only when it starts). Never fails as a whole:
// each outcome is a step. The mapping: action, stack_root, project, steps,
// running, access.
Value start_all(const Runtime& runtime, const StepProgress& progress = {}, bool restart = false);

// Moves the stack to another MCP transport: the running settings and the
// `transport` line. A refusal is a mapping with only `error`, nothing written.
Value set_transport(Runtime& runtime, std::string_view transport);

// Gives the stack another project (empty clears it), optionally with another
// port offset: settings lines, relay names in the connector map with the old
// ones dropped, the boot entry re-created under its new name. A refusal is a
// mapping with only `error`; a name without latin letters or digits throws
// ProjectNameError before anything is written.
Value set_project(Runtime& runtime, std::string_view project, std::optional<int> port_offset = std::nullopt);

}  // namespace tavrin::operations
