// What every operator command and the serve path share: the settings in
// force for a command line, and the one way a command reports a failure.
#pragma once

#include <optional>
#include <string_view>

#include "app/cli.h"
#include "core/settings.h"

namespace tavrin::app {

// "ERROR: <message>" on standard error, after whatever standard output holds.
void print_error(std::string_view message);

// One informational line ("# ...") on standard error, after whatever
// standard output holds.
void print_note(std::string_view line);

// Says which stack settings file is in force, applies the command-line
// overrides, and on failure prints "ERROR: <message>" (then gives nothing).
std::optional<Settings> load_command_settings(const CommandLine& command);

// The overrides a command line carries, each only when it was given.
SettingsOverrides overrides_of(const CommandLine& command);

}  // namespace tavrin::app
