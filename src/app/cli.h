// The command-line parser: the top-level options, every subcommand with its
// options, help lines and choices. Parsing only; dispatch lives in entry.h.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::app {

// One parsed command line. Options not given are absent from `options` (never
// the empty text), because absent values never override the settings file.
struct CommandLine {
  // "" for the serve path, else "install", "start", "connector", "autostart",
  // "project", "transport", "access", "profile", "secrets-env", "update".
  std::string subcommand;
  // "set" under "profile", else empty.
  std::string nested;
  bool version = false;
  // Every option given, top-level and the subcommand's, keyed by its long name
  // with "-" turned into "_" ("stack_root", "relay_token_stdin", "server").
  // Texts are strings, integers numbers, flags true, `--server` a list,
  // `--production`/`--no-production` the boolean `production`.
  // A subcommand's own option wins over the same top-level one.
  nlohmann::ordered_json options = nlohmann::ordered_json::object();

  bool has(const char* name) const { return options.contains(name); }
  std::optional<std::string> text(const char* name) const;
  std::optional<long long> integer(const char* name) const;
  bool flag(const char* name) const;
};

struct ParseOutcome {
  std::optional<CommandLine> command;  // absent when parsing ended the run
  int exit_code = 0;                   // 0 after --help, 2 for a rejected line
};

// Parses argv (argv[0] is the program). Help goes to `out`; a rejected command
// line writes the usage text and the error to `err` and gives exit code 2.
ParseOutcome parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                std::ostream& err);

// The help text of `profile`, printed when `profile` comes without `set`.
std::string profile_help();

}  // namespace tavrin::app
