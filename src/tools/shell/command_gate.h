// What `run_shell` shows of a line and which shell reads a forced one: the
// shell kinds a caller may name, the program name a line starts with (for the
// answer and the audit record), and the allowlist as messages show it. The
// allowlist itself is enforced elsewhere (program_gate.h), on the words of the
// line, never by filtering text a shell will read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::tools::shell {

// The four kinds a caller may name, as the refusal lists them.
inline constexpr std::string_view kShellKinds = "['auto', 'cmd', 'powershell', 'sh']";

// The kind a caller named with "auto" resolved for this host ("cmd" on
// Windows, "sh" elsewhere); nothing for a name that is no kind.
std::optional<std::string> resolve_kind(std::string_view requested);

// The program name of one command: its first token split the Windows way
// (double quotes stay part of their token; on an unbalanced quote the line is
// split at white space), surrounding double quotes removed, the last path
// component, lower case, a final ".exe" removed. Empty for an empty command.
std::string program_name(std::string_view command);

// The allowlist as messages show it: sorted, a bracketed list of quoted names.
std::string allowlist_text(std::vector<std::string> allowlist);

}  // namespace tavrin::tools::shell
