// Where the running executable lives, as Linux tells it.
#include <system_error>

#include "core/self_exe.h"

namespace tavrin {

std::filesystem::path self_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return path;
}

std::string_view system_name() { return "linux"; }

}  // namespace tavrin
