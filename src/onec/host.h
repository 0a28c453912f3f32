// The few facts about the host that discovery reads from the system itself:
// environment variables (UTF-8), the home directory, and the operating
// system's own description of itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::onec {

// The variable's value, or nothing when it is unset.
std::optional<std::string> environment_value(const std::string& name);

// The user's home directory, or nothing when the system does not say.
std::optional<std::filesystem::path> home_directory();

struct HostSystem {
  std::string platform;  // name, release, version and machine joined by hyphens
  std::string arch;      // AMD64, x86_64, ...
  std::string hostname;  // may be empty
};

HostSystem host_system();

}  // namespace tavrin::onec
