#include <iostream>

#include "app/commands/commands.h"
#include "core/logging.h"
#include "stack/secrets_env.h"

namespace tavrin::app::commands {

// `secrets-env --for rowline` over the process's standard streams, with
// logging held back so that standard error carries nothing but the reason line.
int secrets_env(const CommandLine& command) {
  const auto config = command.text("config");
  const auto stack_root = command.text("stack_root");

  // Standard error belongs to the one reason line; a log record would break
  // the protocol `rowline` reads.
  log::set_root_level("CRITICAL");
  // Windows: standard output has to be switched to binary mode before the
  // lines are written, or the C runtime turns every line feed into CR LF and
  // `rowline` reads a carriage return at the end of each value. That platform
  // code comes with the Windows build of this command.
  try {
    return tavrin::secrets_env::command(config, stack_root, std::cin, std::cout, std::cerr);
  } catch (...) {
    std::cerr << "unexpected failure\n";
    return tavrin::secrets_env::EXIT_UNEXPECTED;
  }
}

}  // namespace tavrin::app::commands
