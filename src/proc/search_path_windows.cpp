#include <algorithm>
#include <cstdlib>

#include "proc/search_path.h"
#include "proc/wide_windows.h"

namespace tavrin::proc {

// The wide variable: the narrow one is in the ANSI code page, which cannot
// hold every directory name.
std::string path_variable() {
  const wchar_t* value = ::_wgetenv(L"PATH");
  return value == nullptr ? std::string() : win::narrow(value);
}

std::vector<std::string> program_suffixes() {
  const wchar_t* value = ::_wgetenv(L"PATHEXT");
  std::string text = value == nullptr ? std::string(".COM;.EXE;.BAT;.CMD") : win::narrow(value);
  std::vector<std::string> suffixes;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto end = std::min(text.find(';', from), text.size());
    if (end > from) suffixes.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return suffixes;
}

}  // namespace tavrin::proc
