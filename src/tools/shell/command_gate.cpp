#include "tools/shell/command_gate.h"

#include <algorithm>

#include "core/platform.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/text_case.h"

namespace tavrin::tools::shell {

std::optional<std::string> resolve_kind(std::string_view requested) {
  if (requested == "auto") return std::string(kWindowsHost ? "cmd" : "sh");
  if (requested == "cmd" || requested == "sh" || requested == "powershell") return std::string(requested);
  return std::nullopt;
}

std::string program_name(std::string_view command) {
  const std::string_view text = trim(command);
  std::string_view token;
  bool quoted = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (!quoted && kBlanks.find(text[i]) != std::string_view::npos) break;
  }
  if (quoted) {
    // An unbalanced quote: the first run of characters between blanks.
    token = text.substr(0, std::min(text.find_first_of(kBlanks), text.size()));
  } else {
    token = text.substr(0, i);
  }
  while (!token.empty() && token.front() == '"') token.remove_prefix(1);
  while (!token.empty() && token.back() == '"') token.remove_suffix(1);
  if (const auto slash = token.find_last_of("/\\"); slash != std::string_view::npos) token.remove_prefix(slash + 1);
  std::string name = lower_utf8(token);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

std::string allowlist_text(std::vector<std::string> allowlist) {
  std::sort(allowlist.begin(), allowlist.end());
  return quoted_list(allowlist);
}

}  // namespace tavrin::tools::shell
