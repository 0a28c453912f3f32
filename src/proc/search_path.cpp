/*
 * Splits a PATH value into directories and returns the first candidate file that passes the
 * runnable test. Nothing is cached: each lookup splits the value and asks the file system again.
 */
#include "proc/search_path.h"

#include <system_error>

#include "core/paths.h"
#include "core/platform.h"

namespace tavrin::proc {

namespace fs = std::filesystem;

namespace {

bool runnable(const fs::path& file) {
  std::error_code error;
  // Follows symbolic links, so a link to a program counts; a missing file gives false, not an
  // exception.
  const auto status = fs::status(file, error);
  if (error || !fs::is_regular_file(status)) return false;
  // Windows runs a file by its suffix, not by a permission bit.
  if constexpr (kWindowsHost) return true;
  constexpr auto any_execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (status.permissions() & any_execute) != fs::perms::none;
}

}  // namespace

std::vector<fs::path> search_dirs(std::string_view path_value) {
  constexpr char separator = kWindowsHost ? ';' : ':';
  std::vector<fs::path> dirs;
  while (true) {
    const auto end = path_value.find(separator);
    // Without a separator left, end is npos and substr takes the rest, so the last entry is kept:
    // "/a::/b" split on ':' gives /a and /b.
    const std::string_view entry = path_value.substr(0, end);
    if (!entry.empty()) dirs.push_back(path_from_utf8(entry));
    if (end == std::string_view::npos) break;
    path_value.remove_prefix(end + 1);
  }
  return dirs;
}

std::optional<fs::path> find_on_path(std::string_view name, std::string_view path_value) {
  if (name.empty()) return std::nullopt;
  for (const auto& dir : search_dirs(path_value)) {
    // Joining an absolute name discards dir.
    fs::path candidate = dir / path_from_utf8(name);
    if (runnable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_on_path(std::string_view name) { return find_on_path(name, path_variable()); }

}  // namespace tavrin::proc
