// Embedding models staged under the stack root (models/<key>), which the
// servers that search by meaning load instead of downloading one from
// Hugging Face on first use. Here only the lookups a configuration needs:
// where a model goes, whether it is there, and the path a server is given.
// Staging a model (download or copy, verification, unpacking) belongs here
// too, as `stage`, beside these lookups.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/layout.h"

namespace tavrin::install {

// <stack_root>/models/<key>.
std::filesystem::path staged_dir(const Layout& layout, std::string_view key);

// Whether the model is staged: models/<key>/config.json exists (a model
// unpacked half-way has no config.json yet, or is not at its place yet).
bool is_staged(const Layout& layout, std::string_view key);

// The absolute path of the staged model, as text; nothing when it is not staged.
std::optional<std::string> resolve_for(const Layout& layout, std::string_view key);

}  // namespace tavrin::install
