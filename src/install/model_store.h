// Embedding models staged under the stack root (models/<key>), which the
// servers that search by meaning load instead of downloading one from
// Hugging Face on first use: where a model goes, whether it is there, the
// path a server is given, and staging one from a release archive.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/layout.h"

namespace tavrin::install {

// <stack_root>/models/<key>.
std::filesystem::path staged_dir(const Layout& layout, std::string_view key);

// Whether the model is staged: models/<key>/config.json exists (a model
// unpacked half-way has no config.json yet, or is not at its place yet).
bool is_staged(const Layout& layout, std::string_view key);

// The absolute path of the staged model, as text; nothing when it is not staged.
std::optional<std::string> resolve_for(const Layout& layout, std::string_view key);

// Stages the model from an archive (web address or local path) laid out as
// <key>/...: fetched and verified (a web address needs its digest), unpacked
// beside the models, and moved to models/<key> only once its config.json is
// there. With `force` a staged model is replaced only by a new one that got
// that far; a failure leaves the old one in place. Gives model, status
// ("ok" with path, and detail "already staged" when nothing was done; or
// "error" with error); never throws for a failed fetch or archive.
nlohmann::ordered_json stage(const Layout& layout, std::string_view key, std::string_view source,
                             const std::optional<std::string>& sha256 = std::nullopt, bool force = false);

}  // namespace tavrin::install
