#include "app/entry.h"

#include <exception>
#include <iostream>

#include <fmt/format.h>

#include "app/cli.h"
#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/console.h"
#include "core/errors.h"
#include "install/version.h"

namespace tavrin::app {
namespace {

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
    // What escaped an operation: its kind and where it arose help whoever
    // has to find out why.
    const auto place = error_place(failure);
    print_error(fmt::format("{}: {}{}", error_kind(failure), failure.what(),
                            place ? " (raised at " + *place + ")" : std::string()));
    return 1;
  }
}

}  // namespace tavrin::app
