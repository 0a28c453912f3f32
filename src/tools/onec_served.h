// What the configuration-source tools ask a running `onec`: which
// configurations it serves. It reads its list only at startup, so a new
// registration reaches it only through a restart.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace tavrin::tools {

// The names the running `onec` serves, or nothing when it cannot be asked
// (it is not running).
inline std::optional<std::vector<std::string>> onec_served(const Runtime& runtime) {
  // The stack's run tools will answer this once they start and probe the server.
  (void)runtime;
  return std::nullopt;
}

}  // namespace tavrin::tools
