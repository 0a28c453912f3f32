// Staging what a fresh host needs besides the servers' code: a portable
// Python to build the servers' environments with, and the embedding models
// the servers load instead of downloading them. The tools and the installer
// both stage through here, so each staging is audited the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

Value provision_runtime(const Runtime& runtime, const std::string& source, const std::optional<std::string>& sha256,
                        bool force);

Value stage_model(const Runtime& runtime, const std::string& name, const std::string& source,
                  const std::optional<std::string>& sha256, bool force);

// A staging's answer, audited under the tool's name with its arguments: the
// staging result without its status, or the error result of its error.
Value staging_answer(const Runtime& runtime, std::string_view tool, const Value& audited_args, Value staged,
                     std::string_view fallback_error);

// An empty digest argument counts as none.
std::optional<std::string> digest_argument(const std::optional<std::string>& sha256);

}  // namespace tavrin::operations
