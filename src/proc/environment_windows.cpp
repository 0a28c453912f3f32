// The environment on Windows, read from the process's UTF-16 environment
// block: the C runtime's narrow copy holds names and values in the ANSI code
// page, which loses every character outside it (Cyrillic on an English host).
#include "proc/environment.h"

#include <windows.h>

#include <cwchar>
#include <memory>
#include <string_view>

#include "proc/wide_windows.h"

namespace tavrin::proc {
namespace {

struct EnvironmentFree {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};

}  // namespace

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> variables;
  const std::unique_ptr<wchar_t, EnvironmentFree> block(GetEnvironmentStringsW());
  if (!block) return variables;
  for (const wchar_t* entry = block.get(); *entry; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Entries such as "=C:=C:\work" keep cmd's current directory per drive;
    // they are not variables anyone set.
    if (text.front() == L'=') continue;
    const auto equals = text.find(L'=');
    if (equals == std::wstring_view::npos) continue;
    variables.emplace_back(win::narrow(text.substr(0, equals)), proc::win::narrow(text.substr(equals + 1)));
  }
  return variables;
}

}  // namespace tavrin::proc
