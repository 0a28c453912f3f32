/*
 * Turns what an operator wrote in the allowlist into checked entries and recognises programs that
 * can run other programs. parse_allowlist hands each text to parse_allowlist_entry, which strips
 * the marker, checks the form of the name and then asks launcher_kind about entries written
 * without the marker. launcher_kind reduces the program to a lower-case file name and compares it
 * with script suffixes and a constant table of families. allowlist_name stands apart from that
 * path and normalises names by the host's own rules, so the two reductions can differ.
 */
#include "core/shell_allowlist.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/text_case.h"

namespace tavrin {

namespace {

// The names and prefixes have to be lower case and without ".exe" or ".com", because they are
// compared with the result of bare_launcher_name.
struct LauncherFamily {
  std::string_view kind;
  // Names matched exactly, and prefixes that match with any version after
  // them (python3, python3.11, pwsh-preview).
  std::vector<std::string_view> names;
  std::vector<std::string_view> prefixes;
};

// The order is part of the contract: launcher_kind takes the script family by its index 3, and the
// first family that matches gives the kind. A new family placed before the last one would shift
// that index.
const std::array<LauncherFamily, 4>& launcher_families() {
  static const std::array<LauncherFamily, 4> families{{
      {"a shell",
       {"sh", "bash", "dash", "zsh", "ksh", "mksh", "csh", "tcsh", "fish", "ash", "busybox", "cmd", "command",
        "powershell", "powershell_ise", "pwsh", "rbash", "yash", "elvish", "nu", "xonsh"},
       {"pwsh", "bash", "zsh", "ksh"}},
      {"an interpreter",
       {"perl", "ruby", "irb", "node", "nodejs", "deno", "bun", "php", "lua", "luajit", "tclsh", "wish", "expect",
        "awk", "gawk", "mawk", "nawk", "osascript", "wscript", "cscript", "mshta", "java", "jshell", "dotnet",
        "r", "rscript", "julia", "guile", "gdb", "lldb", "vim", "vi", "nvim", "emacs", "ed", "sed", "make", "gmake",
        "cmake", "npm", "npx", "pip", "uv", "uvx", "cargo", "go"},
       {"python", "pypy", "perl", "ruby", "php", "lua", "node", "tclsh", "wish", "jython", "ipython"}},
      {"a program that starts the program it is given",
       {"env", "xargs", "find", "nohup", "sudo", "su", "doas", "runuser", "pkexec", "setsid", "timeout", "nice",
        "ionice", "chrt", "taskset", "stdbuf", "time", "watch", "flock", "chroot", "unshare", "nsenter",
        "systemd-run", "strace", "ltrace", "script", "at", "batch", "crontab", "ssh", "start", "runas",
        "rundll32", "regsvr32", "msiexec", "schtasks", "wmic", "forfiles", "explorer", "parallel", "tmux",
        "screen", "docker", "podman", "kubectl", "tar", "rsync", "less", "more", "man"},
       {}},
      {"a script run by an interpreter", {}, {}},
  }};
  return families;
}

// The name with a final program or script suffix removed, lower case.
std::string bare_launcher_name(std::string_view program) {
  const std::string name = lower_utf8(path_to_utf8(path_from_utf8(program).filename()));
  // A shorter view rather than resize(): GCC 12 reports a false overflow in
  // the inlined resize under -O2.
  std::string_view bare = name;
  // The size check keeps a name that is nothing but a suffix, so ".exe" does not become empty.
  for (const std::string_view suffix : {".exe", ".com"})
    if (bare.size() > suffix.size() && bare.ends_with(suffix)) bare.remove_suffix(suffix.size());
  return std::string(bare);
}

// Expects a lower-case name, as bare_launcher_name returns it; "RUN.BAT" would not match here.
bool is_script(std::string_view name) {
  for (const std::string_view suffix : {".bat", ".cmd", ".ps1", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh",
                                        ".hta", ".sh", ".py", ".pl", ".rb", ".msc", ".lnk"})
    if (name.ends_with(suffix)) return true;
  return false;
}

// A name that continues a prefix with a version: digits, dots, dashes or
// underscores and letters after them (python3.11, pwsh-preview, perl5.36).
bool versioned(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  const std::string_view rest = name.substr(prefix.size());
  // Only the first character after the prefix decides. "python3.11" leaves "3.11" and matches,
  // while "bashful" leaves "ful" and does not, which keeps unrelated names that merely begin alike
  // out of the family.
  return rest.empty() || rest.front() == '.' || rest.front() == '-' || rest.front() == '_' ||
         (rest.front() >= '0' && rest.front() <= '9');
}

}  // namespace

std::string allowlist_name(std::string_view program) {
  std::string name = path_to_utf8(path_from_utf8(program).filename());
  // On other hosts case and suffix stay, so "Tool" and "tool" remain different names there.
  if constexpr (kWindowsHost) {
    name = lower_utf8(name);
    if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  }
  return name;
}

std::optional<std::string> launcher_kind(std::string_view program) {
  const std::string name = bare_launcher_name(program);
  // Suffixes are judged before the families, so "python.sh" is reported as a script.
  if (is_script(name)) return std::string(launcher_families()[3].kind);
  for (const auto& family : launcher_families()) {
    if (std::find(family.names.begin(), family.names.end(), name) != family.names.end())
      return std::string(family.kind);
    for (const auto prefix : family.prefixes)
      if (versioned(name, prefix)) return std::string(family.kind);
  }
  return std::nullopt;
}

AllowlistEntry parse_allowlist_entry(std::string_view written) {
  AllowlistEntry entry;
  std::string_view text = trim(written);
  if (text.starts_with(kLauncherMarker)) {
    entry.launcher = true;
    // The second trim lets "launcher: bash" and "launcher:bash" both give the program "bash".
    text = trim(text.substr(kLauncherMarker.size()));
  }
  entry.program = std::string(text);
  const std::filesystem::path path = path_from_utf8(text);
  entry.is_path = path.is_absolute();
  // Empty text is neither bare nor absolute, so a blank entry or a marker with nothing after it
  // throws below. So does a relative path such as "bin/tool", and on Windows a drive-relative one
  // such as "C:tool".
  const bool bare = !text.empty() && text.find('/') == std::string_view::npos &&
                    (!kWindowsHost || text.find_first_of("\\:") == std::string_view::npos);
  if (!entry.is_path && !bare)
    throw ValueError(fmt::format("shell_allowlist entry {} must be a bare program name or an absolute path",
                                 quoted_literal(written)));
  // The form is checked first, so "bin/bash" is refused for its form and not as a shell. With the
  // marker this question is skipped and the flag is set whatever the program is.
  if (!entry.launcher) {
    if (const auto kind = launcher_kind(text))
      throw ValueError(fmt::format(
          "shell_allowlist entry {} is {}: allowing it allows every program on the host; write it as '{}{}' "
          "to accept that",
          quoted_literal(written), *kind, kLauncherMarker, text));
  }
  return entry;
}

std::vector<AllowlistEntry> parse_allowlist(const std::vector<std::string>& written) {
  std::vector<AllowlistEntry> entries;
  // The first invalid entry throws out of the loop, so the caller gets either the whole list in
  // its written order or none of it.
  for (const auto& text : written) entries.push_back(parse_allowlist_entry(text));
  return entries;
}

}  // namespace tavrin
