// What a fresh host needs besides the servers' code: the install profiles to
// choose from, a portable Python to build the servers' environments with,
// and the embedding models the servers load instead of downloading them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "operations/installer.h"
#include "operations/staging.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

Value list_install_profiles(const Runtime& runtime);
Tool list_install_profiles_tool();

Tool provision_runtime_tool();

Tool stage_model_tool();

// The installer: its plan, or with `execute` its run.
Value provision_bundle(const Runtime& runtime, const operations::BundleRequest& request, bool execute);
Tool provision_bundle_tool();

// In registration order.
Family bundle_tools();

}  // namespace tavrin::tools
