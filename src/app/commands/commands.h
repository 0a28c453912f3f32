// The operator's subcommands: one file each under commands/, found by name
// through one table.
#pragma once

#include <span>
#include <string_view>

#include "app/cli.h"

namespace tavrin::app::commands {

struct Command {
  std::string_view name;
  int (*run)(const CommandLine& command);
};

// Every subcommand the command line accepts, in its help order.
std::span<const Command> table();

// The subcommand of that name, or nothing.
const Command* find(std::string_view name);

int install(const CommandLine& command);
int start(const CommandLine& command);
int connector(const CommandLine& command);
int autostart(const CommandLine& command);
int project(const CommandLine& command);
int transport(const CommandLine& command);
int access(const CommandLine& command);
int update(const CommandLine& command);
int profile(const CommandLine& command);
int secrets_env(const CommandLine& command);

}  // namespace tavrin::app::commands
