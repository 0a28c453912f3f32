// What the configuration-source tools ask a running `onec`: which
// configurations it serves. It reads its list only at startup, so a new
// registration reaches it only through a restart.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "stack/access_report.h"

namespace tavrin::tools {

// The names the running `onec` serves, in name order, or nothing when it
// cannot be asked (it is not running, or what answers is not its index).
inline std::optional<std::vector<std::string>> onec_served(const Runtime& runtime) {
  auto served = stack::access_report::served_configs(runtime);
  if (!served) return std::nullopt;
  return std::vector<std::string>(served->begin(), served->end());
}

}  // namespace tavrin::tools
