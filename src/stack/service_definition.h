// The boot definition of a background service that an operator applies: the
// NSSM commands on Windows, a systemd unit elsewhere. Text only: nothing here
// installs or starts anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proc/process.h"

namespace tavrin::stack::service {

using Json = nlohmann::ordered_json;

// The boot definition as text, nothing executed: on "windows" the five NSSM
// commands (manager, service, commands), elsewhere the systemd unit
// (manager, service, unit_file, unit). Values are quoted so that each stays
// one argument; throws ValueError for a value that cannot be written safely
// (a line break anywhere, a double quote on Windows).
Json autostart_definition(std::string_view name, const proc::Argv& command, const std::filesystem::path& working_dir,
                          std::string_view os_name, std::optional<std::string> service_name = std::nullopt);

}  // namespace tavrin::stack::service
