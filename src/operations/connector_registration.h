// A server's entry in the connector's map, which the tool of the same name
// and the installer both write.
#pragma once

#include <optional>
#include <string>

#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

// The server's relay name at the given address, or at the advertised host
// and its port; stale registrations of the same server dropped. A name the
// relay cannot route, or no address and no port to go by, is the caller's
// to fix: ToolInputError for the first, an error result for the second.
Value register_in_connector(const Runtime& runtime, const std::string& name,
                            const std::optional<std::string>& address = std::nullopt,
                            std::optional<int> port = std::nullopt);

}  // namespace tavrin::operations
