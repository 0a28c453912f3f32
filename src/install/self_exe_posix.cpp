// Where the running executable lives, as Linux tells it.
#include <system_error>

#include "install/version.h"

namespace tavrin::version {

std::filesystem::path self_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

std::string_view system_name() { return "linux"; }

}  // namespace tavrin::version
