// Where the running executable lives, as Windows tells it.
#include <windows.h>

#include <string>

#include "core/self_exe.h"

namespace tavrin {

std::filesystem::path self_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) return std::filesystem::path(path.substr(0, length));
    // Cut short: the path is longer than the buffer (long-path systems).
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

std::string_view system_name() { return "win32"; }

}  // namespace tavrin
