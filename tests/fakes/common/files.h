#pragma once
// File access for the doubles: whole-file reads and writes, state files
// replaced atomically (a temporary sibling renamed over the target, so a
// test never reads half a state), and directory listings in the '/' form
// the dumps use for relative paths.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path);
// Creates the parent directories; false when the file cannot be written.
bool write_file(const fs::path& path, std::string_view bytes);
bool write_file_atomic(const fs::path& path, std::string_view bytes);

// Regular files under a directory at any depth, relative, '/'-separated, sorted.
std::vector<std::string> list_files(const fs::path& dir);

// Absent when the file is missing or is not JSON.
std::optional<nlohmann::json> read_json(const fs::path& path);
bool write_json_atomic(const fs::path& path, const nlohmann::json& value);
// The text every state file is written as: tab-indented, UTF-8 kept as it is,
// bytes that are not UTF-8 replaced rather than failing the run.
std::string json_text(const nlohmann::json& value);

// A name usable as one file name anywhere: characters Windows forbids become '_'.
std::string file_name_safe(std::string name);

// A path given as UTF-8 text, and back.
fs::path path_of(std::string_view utf8);
std::string text_of(const fs::path& path);

}  // namespace fake
