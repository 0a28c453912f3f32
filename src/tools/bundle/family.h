// What a fresh host needs besides the servers' code: the install profiles to
// choose from, a portable Python to build the servers' environments with,
// and the embedding models the servers load instead of downloading them.
#pragma once

#include <optional>
#include <string>

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

Value list_install_profiles(const Runtime& runtime);
Tool list_install_profiles_tool();

Value provision_runtime(const Runtime& runtime, const std::string& source, const std::optional<std::string>& sha256,
                        bool force);
Tool provision_runtime_tool();

Value stage_model(const Runtime& runtime, const std::string& name, const std::string& source,
                  const std::optional<std::string>& sha256, bool force);
Tool stage_model_tool();

// In registration order.
Family bundle_tools();

}  // namespace tavrin::tools
