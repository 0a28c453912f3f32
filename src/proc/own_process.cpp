/*
 * Writes a process as "4120:77", its id and start identity, and checks such a text later. Both
 * sides use 0 for an unknown start identity.
 */
#include "proc/own_process.h"

#include <fmt/format.h>

namespace tavrin::proc {

std::string own_instance() {
  const Pid pid = own_pid();
  return fmt::format("{}:{}", pid, start_identity(pid).value_or(0));
}

bool instance_alive(const std::string& instance) {
  const auto colon = instance.find(':');
  if (colon == std::string::npos) return false;
  // Text that is no number, or too large a one, throws and counts as not running.
  try {
    const Pid pid = std::stoll(instance.substr(0, colon));
    const auto start = std::stoull(instance.substr(colon + 1));
    return pid_alive(pid) && start_identity(pid).value_or(0) == start;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tavrin::proc
