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

}  // namespace tavrin::proc
