// Which build this is, told from the executable itself with no network: the
// version compiled into it (a `VERSION` file in the data directory, where one
// is shipped, takes precedence) and the SHA-256 of the executable file.
// Diagnostics only: nothing here fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/self_exe.h"

namespace tavrin::version {

inline constexpr const char* UNKNOWN = "unknown";

// The trimmed content of `VERSION` in the data directory when it says
// anything, else the compiled-in version, else "unknown".
std::string version();
// The same from a given data directory and compiled-in version (tests point
// them at their own).
std::string version(const std::filesystem::path& data_dir, std::string_view compiled);

// The build description, keys in order: version, source, runtime, platform,
// binary, sha256 (left out when `digest` is false or hashing fails).
nlohmann::ordered_json describe(bool digest = true);
// The same for a given data directory and executable (empty: no `binary`).
nlohmann::ordered_json describe(const std::filesystem::path& data_dir,
                                const std::filesystem::path& binary, bool digest = true);

// The `--version` text block for a description; no line break at the end.
std::string render(const nlohmann::ordered_json& info);

// Lower-case hex SHA-256 of a file, or nothing when it cannot be read.
std::optional<std::string> sha256_file(const std::filesystem::path& file);

}  // namespace tavrin::version
