// What `run_shell` starts when an allowlist is set and `force` is not: the
// line read by the strict word grammar (command_words.h), its first word
// resolved to one absolute program file the allowlist admits, and the
// environment that program gets. Nothing here hands the line to a shell.
//
// A bare name is admitted when the allowlist holds that name (or the absolute
// path it resolves to) and is looked up on PATH (with PATHEXT on Windows,
// where only .exe and .com files are taken: a batch file would run through
// cmd.exe, which reads its arguments as a command line); directories of PATH
// that are not absolute are skipped. A path the caller gives is admitted only
// when it resolves to the same file as an absolute path the operator wrote.
//
// git runs other programs on request; its arguments that ask for that, or for
// a configuration or repository of the caller's choosing, are refused, and it
// runs without the system's and the user's configuration. A repository's own
// configuration and hooks still run code: the allowlist cannot see into them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/process.h"
#include "tools/shell/command_words.h"

namespace tavrin::tools::shell {

struct Admission {
  proc::Argv argv{};  // argv[0] is the absolute program file
  proc::Environment env{};
  std::string refusal{};
  bool admitted() const { return refusal.empty(); }
};

struct ProgramLookup {
  std::string path_value;             // the PATH to search
  std::vector<std::string> suffixes;  // proc::program_suffixes()
  WordRules rules = kHostWordRules;
};

ProgramLookup host_lookup();

Admission admit(std::string_view line, const std::vector<std::string>& allowlist, const std::filesystem::path& cwd,
                const ProgramLookup& lookup = host_lookup());

// Why git must not run with these arguments, or nothing.
std::optional<std::string> git_refusal(const std::vector<std::string>& args);

// The environment git runs in: `base` without any GIT_ variable, the system's
// and the user's configuration off, only the plain transports allowed, no
// prompt and no pager.
proc::Environment git_environment(proc::Environment base);

}  // namespace tavrin::tools::shell
