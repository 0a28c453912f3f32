// What a fresh host needs besides the servers' code: the install profiles to
// choose from, a portable Python to build the servers' environments with,
// and the embedding models the servers load instead of downloading them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

struct BundleRequest;
// The installer: its plan, or with `execute` its run.
Value provision_bundle(const Runtime& runtime, const BundleRequest& request, bool execute);
Tool provision_bundle_tool();

// A staging's answer, audited under the tool's name with its arguments: the
// staging result without its status, or the error result of its error.
Value staging_answer(const Runtime& runtime, std::string_view tool, const Value& audited_args, Value staged,
                     std::string_view fallback_error);

// An empty digest argument counts as none.
std::optional<std::string> digest_argument(const std::optional<std::string>& sha256);

// In registration order.
Family bundle_tools();

}  // namespace tavrin::tools
