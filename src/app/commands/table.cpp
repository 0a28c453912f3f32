/*
 * Maps subcommand names to the functions that run them; a name outside the table gives nullptr,
 * which the caller must test.
 */
#include <algorithm>
#include <array>

#include "app/commands/commands.h"

namespace tavrin::app::commands {
namespace {

// The size is written out, so an eleventh command does not compile until the 10 is raised.
constexpr std::array<Command, 10> kCommands = {{
    {"install", install},
    {"start", start},
    {"connector", connector},
    {"autostart", autostart},
    {"project", project},
    {"transport", transport},
    {"access", access},
    {"profile", profile},
    {"secrets-env", secrets_env},
    {"update", update},
}};

}  // namespace

std::span<const Command> table() { return kCommands; }

const Command* find(std::string_view name) {
  const auto found = std::find_if(kCommands.begin(), kCommands.end(), [&](const Command& c) { return c.name == name; });
  return found == kCommands.end() ? nullptr : &*found;
}

}  // namespace tavrin::app::commands
