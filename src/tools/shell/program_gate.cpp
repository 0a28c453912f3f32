#include "tools/shell/program_gate.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.h"
#include "core/platform.h"
#include "core/quote.h"
#include "core/shell_allowlist.h"
#include "core/text_case.h"
#include "proc/child_environment.h"
#include "proc/search_path.h"
#include "tools/shell/command_gate.h"

namespace tavrin::tools::shell {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGateForceHint = "pass force=true to run it anyway";

// git's long options that run a program, read a configuration or a
// repository of the caller's choosing, or write a file git later reads as
// its own. git takes any unambiguous abbreviation of a long option, so an
// option is refused when it begins one of these.
constexpr std::string_view kGitLongOptions[] = {
    "config-env", "config",   "exec-path", "git-dir",  "work-tree", "upload-pack",      "receive-pack",
    "exec",       "extcmd",   "template",  "separate-git-dir",      "super-prefix",     "tool",
    "open-files-in-pager",    "output",    "output-directory",      "help"};

// Short options with the same effect; git groups short options ("-qu<path>"),
// so a group holding one of them anywhere is refused. -x and -O only where
// they run a command.
constexpr std::string_view kGitShortOptions = "cCu";

// Subcommands that exist to run other programs or serve the repository.
constexpr std::string_view kGitRefusedCommands[] = {"filter-branch", "instaweb",  "web--browse", "daemon",
                                                    "mergetool",     "difftool",  "send-email",  "help",
                                                    "archimport",    "cvsimport", "svn",         "p4",
                                                    "quiltimport",   "shell",     "upload-pack", "receive-pack"};

// Reading the configuration is harmless; writing it is how an alias, a hook
// path or an fsmonitor command gets into the repository's own configuration.
constexpr std::string_view kGitConfigReads[] = {"--get", "--get-all", "--get-regexp", "--list", "-l",
                                                "get",   "list",      "--show-origin", "--null", "-z"};

std::string refuse_git(std::string_view what) {
  return fmt::format("git {} is refused without force: it would let git run a program, or read a configuration "
                     "or repository of the caller's choosing; {}",
                     what, kGateForceHint);
}

bool equal_names(std::string_view a, std::string_view b) {
  if constexpr (kWindowsHost) return lower_utf8(a) == lower_utf8(b);
  return a == b;
}

bool is_caller_path(std::string_view word) {
  if (word.find('/') != std::string_view::npos) return true;
  return kWindowsHost && word.find_first_of("\\:") != std::string_view::npos;
}

std::optional<fs::path> canonical_file(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  if (error || !fs::is_regular_file(resolved, error) || error) return std::nullopt;
  return resolved;
}

// Whether Windows would start the file as a program of its own rather than
// through an interpreter that reads its arguments.
bool runs_directly(const fs::path& file) {
  if constexpr (!kWindowsHost) return true;
  const std::string suffix = lower_utf8(path_to_utf8(file.extension()));
  return suffix == ".exe" || suffix == ".com";
}

// The names a bare program name is tried as: itself when it already ends in
// one of the suffixes, else with each suffix in turn.
std::vector<std::string> candidate_names(std::string_view name, const std::vector<std::string>& suffixes) {
  const std::string lower = lower_utf8(name);
  const bool suffixed = std::any_of(suffixes.begin(), suffixes.end(), [&](const std::string& suffix) {
    return !suffix.empty() && lower.size() > suffix.size() && lower.ends_with(lower_utf8(suffix));
  });
  if (suffixed || suffixes.empty()) return {std::string(name)};
  std::vector<std::string> names;
  for (const auto& suffix : suffixes) names.push_back(std::string(name) + suffix);
  return names;
}

std::optional<fs::path> find_program(std::string_view name, const ProgramLookup& lookup) {
  const auto names = candidate_names(name, lookup.suffixes);
  for (const auto& dir : proc::search_dirs(lookup.path_value)) {
    if (!dir.is_absolute()) continue;  // a relative entry is wherever the call happens to run
    for (const auto& candidate : names)
      if (const auto found = proc::find_on_path(candidate, path_to_utf8(dir))) return found;
  }
  return std::nullopt;
}

bool is_git(const fs::path& program) { return equal_names(allowlist_name(path_to_utf8(program)), "git"); }

}  // namespace

ProgramLookup host_lookup() { return {proc::path_variable(), proc::program_suffixes(), kHostWordRules}; }

std::optional<std::string> git_refusal(const std::vector<std::string>& args) {
  // The subcommand: the first word that is no option, skipping the value of
  // the global options that take one as a separate word.
  std::string command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--namespace" || arg == "--list-cmds") {
      ++i;
      continue;
    }
    if (!arg.starts_with("-")) {
      command = arg;
      break;
    }
  }
  if (std::find(std::begin(kGitRefusedCommands), std::end(kGitRefusedCommands), command) !=
      std::end(kGitRefusedCommands))
    return refuse_git(fmt::format("subcommand {}", quoted_literal(command)));
  if (command == "config") {
    const bool reads = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
      return std::find(std::begin(kGitConfigReads), std::end(kGitConfigReads), arg) != std::end(kGitConfigReads);
    });
    if (!reads) return refuse_git("config without --get, --get-all, --get-regexp or --list (a write)");
  }
  for (const auto& arg : args) {
    if (arg.find("ext::") != std::string::npos) return refuse_git("with the ext:: transport");
    if (command == "submodule" && arg == "foreach") return refuse_git("submodule foreach");
    if (command == "bisect" && arg == "run") return refuse_git("bisect run");
    if (arg.starts_with("--")) {
      const std::string_view name = std::string_view(arg).substr(2, arg.find('=') == std::string::npos
                                                                        ? std::string::npos
                                                                        : arg.find('=') - 2);
      if (name.empty()) continue;
      for (const auto option : kGitLongOptions)
        if (option.starts_with(name)) return refuse_git(fmt::format("option {}", quoted_literal(arg)));
      continue;
    }
    if (arg.size() < 2 || arg.front() != '-') continue;
    std::string refused(kGitShortOptions);
    if (command == "rebase") refused += 'x';
    if (command == "grep") refused += 'O';
    if (command == "archive") refused += 'o';
    if (arg.find_first_of(refused, 1) != std::string::npos)
      return refuse_git(fmt::format("option {}", quoted_literal(arg)));
  }
  return std::nullopt;
}

proc::Environment git_environment(proc::Environment base) {
  std::erase_if(base, [](const auto& entry) { return lower_utf8(entry.first).starts_with("git_"); });
  base["GIT_CONFIG_NOSYSTEM"] = "1";
  base["GIT_CONFIG_GLOBAL"] = kWindowsHost ? "NUL" : "/dev/null";
  base["GIT_ALLOW_PROTOCOL"] = "file:git:http:https:ssh";
  base["GIT_TERMINAL_PROMPT"] = "0";
  base["GIT_PAGER"] = "cat";
  return base;
}

Admission admit(std::string_view line, const std::vector<std::string>& allowlist, const fs::path& cwd,
                const ProgramLookup& lookup) {
  Admission admission;
  const Words words = split_words(line, lookup.rules);
  if (!words.taken()) {
    admission.refusal = words.refusal;
    return admission;
  }
  const std::vector<AllowlistEntry> entries = parse_allowlist(allowlist);
  const std::string& word = words.words.front();
  const std::string listed = allowlist_text(allowlist);

  // The files the operator named by path, as they resolve now.
  std::vector<fs::path> allowed_files;
  for (const auto& entry : entries)
    if (entry.is_path)
      if (const auto file = canonical_file(path_from_utf8(entry.program))) allowed_files.push_back(*file);
  const auto names_file = [&](const fs::path& file) {
    return std::find(allowed_files.begin(), allowed_files.end(), file) != allowed_files.end();
  };

  fs::path program;
  if (is_caller_path(word)) {
    fs::path given = path_from_utf8(word);
    if (!given.is_absolute()) given = cwd / given;
    const auto file = canonical_file(given);
    if (!file || !names_file(*file)) {
      admission.refusal = fmt::format(
          "program path {} is not an absolute path shell_allowlist names ({}): a program given by its path runs "
          "only when the operator listed that path; {}",
          quoted_literal(word), listed, kGateForceHint);
      return admission;
    }
    program = given.lexically_normal();
  } else {
    const bool named = std::any_of(entries.begin(), entries.end(), [&](const AllowlistEntry& entry) {
      return !entry.is_path && equal_names(allowlist_name(entry.program), allowlist_name(word));
    });
    const auto found = find_program(word, lookup);
    const auto file = found ? canonical_file(*found) : std::nullopt;
    if (!named && !(file && names_file(*file))) {
      admission.refusal = fmt::format("program {} is not in shell_allowlist ({}); {}",
                                      quoted_literal(allowlist_name(word)), listed, kGateForceHint);
      return admission;
    }
    if (!found || !file) {
      admission.refusal = fmt::format("program {} is in shell_allowlist but was not found on PATH",
                                      quoted_literal(word));
      return admission;
    }
    program = *found;
  }
  if (!runs_directly(program)) {
    admission.refusal = fmt::format(
        "program {} is a batch file, which Windows runs through cmd.exe reading its arguments as a command line; {}",
        quoted_literal(path_to_utf8(program)), kGateForceHint);
    return admission;
  }

  admission.argv = words.words;
  admission.argv.front() = path_to_utf8(program);
  admission.env = proc::environment_for_children();
  if (is_git(program)) {
    const std::vector<std::string> args(words.words.begin() + 1, words.words.end());
    if (auto refusal = git_refusal(args)) {
      admission.refusal = std::move(*refusal);
      admission.argv.clear();
      return admission;
    }
    admission.env = git_environment(std::move(admission.env));
  }
  return admission;
}

}  // namespace tavrin::tools::shell
