#include "app/entry.h"

#include <exception>
#include <iostream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/cli.h"
#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/console.h"
#include "core/errors.h"
#include "install/version.h"

namespace tavrin::app {
namespace {

// What the operator can do about a failure that escaped a command, by its
// kind; the message itself says what failed.
std::string_view escaped_failure_advice(std::string_view kind) {
  if (kind == "WebError")
    return "check the address, that this host can reach it (network, firewall, the proxy variables) and run the "
           "command again";
  if (kind == "FileSystemError")
    return "check that the path named above exists and that this account may read and write it, then run the "
           "command again";
  if (kind == "SecretStoreError") return "the message above says how to make the secret store readable";
  if (kind == "ValueError" || kind == "SettingsFileError" || kind == "InputError" || kind == "ProjectNameError" ||
      kind == "ManifestError")
    return "correct what the message names and run the command again";
  return "run the command again with --log-level DEBUG to see where it arose, and keep that output for a report";
}

// The kind and the place of a failure are for whoever debugs the program:
// shown with --log-level DEBUG (given, or the settings' level in force).
bool debugging(const CommandLine& command) {
  const auto level = command.text("log_level");
  return (level && *level == "DEBUG") || spdlog::get_level() <= spdlog::level::debug;
}

int dispatch(const CommandLine& command, const EntryHooks& hooks) {
  if (command.version) {
    print_block(version::render(version::describe()));
    return 0;
  }
  if (command.subcommand.empty()) return serve(command, hooks);
  if (const auto* found = commands::find(command.subcommand)) return found->run(command);
  print_error("unknown command: " + command.subcommand);
  return 2;
}

}  // namespace

int run(const std::vector<std::string>& args, const EntryHooks& hooks) {
  prepare_console_streams();
  auto parsed = parse_command_line(args, std::cout, std::cerr);
  if (!parsed.command) {
    std::cout.flush();
    return parsed.exit_code;
  }
  try {
    return dispatch(*parsed.command, hooks);
  } catch (const std::exception& failure) {
    // What escaped an operation: the message and what to do for the
    // operator; its kind and where it arose for whoever debugs the program.
    const std::string kind = error_kind(failure);
    print_error(failure.what());
    print_note(fmt::format("# {}", escaped_failure_advice(kind)));
    if (debugging(*parsed.command)) {
      const auto place = error_place(failure);
      print_note(fmt::format("# {}{}", kind, place ? " raised at " + *place : std::string()));
    }
    return 1;
  }
}

}  // namespace tavrin::app
