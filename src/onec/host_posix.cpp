/*
 * Answers the host questions from POSIX sources, namely the process environment, the password
 * database and uname, and copies the results into owned strings and paths.
 */
#include "onec/host.h"

#include <cstdlib>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tavrin::onec {

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_directory() {
  // An empty HOME counts as unset; the password entry of the real user id then decides.
  if (auto home = environment_value("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

HostSystem host_system() {
  utsname names{};
  // A failed uname leaves all three strings empty.
  if (::uname(&names) != 0) return {};
  return HostSystem{
      .platform = fmt::format("{}-{}-{}-{}", names.sysname, names.release, names.version, names.machine),
      .arch = names.machine,
      .hostname = names.nodename,
  };
}

}  // namespace tavrin::onec
