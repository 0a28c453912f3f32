// Paths and UTF-8 text: everything inside the program is UTF-8, while a path
// on Windows is UTF-16, so conversions go through here and never through the
// narrow `string()` forms, which use the ANSI code page there.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string path_to_utf8(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The path below `root` as UTF-8 text with "/" separators on every system:
// how relative paths are shown to agents and passed to the designer.
inline std::string relative_utf8(const std::filesystem::path& root, const std::filesystem::path& path) {
  const auto text = path.lexically_relative(root).generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tavrin
