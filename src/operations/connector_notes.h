// What the connector tools share: which names can stand at the relay, and
// what a change of the map means for a connector that already runs.
#pragma once

#include <optional>
#include <string_view>

#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

// The relay routes on the first segment of a path, so a registered name is
// one plain word (letters, digits, "-", "_", "."): a name with a "/" or a
// blank could never be reached, and an empty one would count every
// project's registration as its alias. ToolInputError for any other name.
void require_relay_name(std::string_view name);

// The connector reads its map once, at start: while it runs, the note that
// it must restart for a change to take effect; null when it is not running.
Value connector_restart_note(const Runtime& runtime);

}  // namespace tavrin::operations
