#include "app/entry.h"

#include <exception>
#include <iostream>

#include "app/cli.h"
#include "app/command_settings.h"
#include "app/commands/commands.h"
#include "app/console.h"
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
    print_error(failure.what());
    return 1;
  }
}

}  // namespace tavrin::app
