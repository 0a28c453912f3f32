// The portable Python staged under the stack root's runtime/, from which
// the stack servers' virtual environments are built. A new runtime is put
// together beside the old one and swapped in only when it holds a Python,
// so that a failed or wrong source never leaves the host without the
// runtime its server environments were built from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/layout.h"

namespace tavrin::install {

// Stages a runtime from a web address (needs its digest), a local archive
// or a local directory. Gives status "ok" with already_present and python
// (nothing done), or with runtime_dir, python and a note; or status "error"
// with error. Never throws for a failed fetch, archive or copy.
nlohmann::ordered_json provision_runtime(const Layout& layout, std::string_view source,
                                         const std::optional<std::string>& sha256 = std::nullopt, bool force = false);

}  // namespace tavrin::install
