#include <windows.h>

#include <string_view>

#include "proc/child_environment.h"
#include "proc/wide_windows.h"

namespace tavrin::proc {

// The wide block: the narrow one is in the ANSI code page, which cannot hold
// every value. Entries beginning with '=' (the per-drive directories cmd
// keeps) are no variables and stay out.
Environment own_environment() {
  Environment env;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return env;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    const auto equals = text.find(L'=');
    if (equals != std::wstring_view::npos && equals > 0)
      env.emplace(win::narrow(text.substr(0, equals)), win::narrow(text.substr(equals + 1)));
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return env;
}

}  // namespace tavrin::proc
