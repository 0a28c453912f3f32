// The settings file a stack runs with, as every later run must name it: the
// boot entry, the restart hints, the program's own background server and
// rowline's credential command start the program again with nothing but
// what they name, so they must name the file the stack actually uses, and
// that file must name the stack's root by itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "proc/process.h"
#include "runtime/runtime.h"

namespace tavrin::stack {

// The file the settings were read from; without one, the stack root's own
// etc/tavrin.yaml (where one is written when a later run needs a file).
std::filesystem::path settings_file(const Runtime& runtime);

// The options that give a later run of the program these settings:
// "--config <file>" when the file, read alone, names this stack root;
// "--config <file> --stack-root <root>" when it exists but does not;
// "--stack-root <root>" when there is no file.
proc::Argv settings_arguments(const Runtime& runtime);

// The same as one line for a message ("--config /srv/stack/etc/tavrin.yaml").
std::string settings_arguments_text(const Runtime& runtime);

// Makes `settings_file` usable alone: when it does not exist, writes it with
// the one line `stack_root`; when it exists but read alone does not give
// this stack root, changes nothing and gives the reason and what to do.
std::optional<std::string> make_settings_file_usable(const Runtime& runtime);

}  // namespace tavrin::stack
