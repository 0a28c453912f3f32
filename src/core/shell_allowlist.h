// The entries of `shell_allowlist` as the operator writes them: a bare
// program name (looked up on PATH when a call runs), an absolute path, or
// either behind the consent marker "launcher:" for a program that runs other
// programs (a shell, an interpreter, env, xargs, sudo, ...). Such a program
// turns one allowed name into every program on the host, so the settings
// load fails on it unless the operator wrote the marker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr std::string_view kLauncherMarker = "launcher:";

struct AllowlistEntry {
  std::string program;    // the name or absolute path, the marker removed
  bool is_path = false;   // an absolute path rather than a bare name
  bool launcher = false;  // written with the consent marker
};

// A program's name as the allowlist compares it: the last path component,
// and on Windows lower case without a final ".exe".
std::string allowlist_name(std::string_view program);

// What kind of program that runs other programs the name is ("a shell",
// "an interpreter", ...), or nothing for any other name. Judged on the
// last path component, so /usr/bin/python3.11 is an interpreter too.
std::optional<std::string> launcher_kind(std::string_view program);

// The entry as written; throws ValueError for one that is neither a bare name
// nor an absolute path, and for a launcher written without the marker.
AllowlistEntry parse_allowlist_entry(std::string_view written);

std::vector<AllowlistEntry> parse_allowlist(const std::vector<std::string>& written);

}  // namespace tavrin
