// What `run_shell` lets through without `force`: the program name of a
// command, and whether a whole command line stays within the allowlist. The
// line goes to the shell whole, so one allowed first word would otherwise
// carry anything after a separator, a substitution or a redirection along
// with it. The rule is conservative: a false refusal costs the caller only
// force=true, a false pass runs what the allowlist was set to keep out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::tools::shell {

// The shell that actually reads the line: PowerShell when asked for, else the
// system's own (cmd on Windows, /bin/sh elsewhere, whatever kind was named).
enum class ShellKind { cmd, sh, powershell };

// The four kinds a caller may name, as the refusal lists them.
inline constexpr std::string_view kShellKinds = "['auto', 'cmd', 'powershell', 'sh']";

// The kind a caller named with "auto" resolved for this host ("cmd" on
// Windows, "sh" elsewhere); nothing for a name that is no kind.
std::optional<std::string> resolve_kind(std::string_view requested);

// The shell that reads a line started under the resolved kind.
ShellKind effective_shell(std::string_view resolved);

// The program name of one command: its first token split the Windows way
// (double quotes stay part of their token; on an unbalanced quote the line is
// split at white space), surrounding double quotes removed, the last path
// component, lower case, a final ".exe" removed. Empty for an empty command.
std::string program_name(std::string_view command);

// The commands of a line: split at &&, ||, &, |, ; and line breaks standing
// outside quotes (double quotes everywhere, single quotes in sh and
// PowerShell, PowerShell's typographic quotes too). An escaped separator
// still splits; an escaped quote opens nothing, as in the shell. Blank
// commands are left out.
std::vector<std::string> split_commands(std::string_view line, ShellKind shell);

// The allowlist as messages show it: sorted, a bracketed list of quoted names.
std::string allowlist_text(std::vector<std::string> allowlist);

struct Verdict {
  std::string program;  // the first command's program name
  bool allowed = true;  // the whole line passes the allowlist
  std::string refusal;  // why not, when it does not
};

// The line judged against the allowlist. An empty allowlist lets everything
// through. Otherwise a substitution, an expansion the shell re-reads, a
// redirection into a file, or a construct whose quotes the shell reads by
// other rules than plain quoting (a comment holding a quote, a here-document
// or here-string, an ANSI-C string, a parameter expansion, PowerShell's block
// comment and stop-parsing token) refuses the line wherever it stands, and
// every command's program must be in the list (the first one that is not is
// named).
Verdict judge(std::string_view line, ShellKind shell, const std::vector<std::string>& allowlist);

}  // namespace tavrin::tools::shell
