#include "tools/shell/command_gate.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/platform.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/utf8.h"

namespace tavrin::tools::shell {

namespace {

bool is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f'; }

bool is_separator(char32_t c) { return c == U'&' || c == U'|' || c == U';' || c == U'\n' || c == U'\r'; }

// PowerShell takes the typographic quotes for the plain ones.
bool is_double_quote(char32_t c, ShellKind shell) {
  return c == U'"' || (shell == ShellKind::powershell && (c == U'\u201C' || c == U'\u201D' || c == U'\u201E'));
}

bool is_single_quote(char32_t c, ShellKind shell) {
  if (shell == ShellKind::cmd) return false;  // literal there
  return c == U'\'' ||
         (shell == ShellKind::powershell && (c == U'\u2018' || c == U'\u2019' || c == U'\u201A' || c == U'\u201B'));
}

bool is_quote(char32_t c, ShellKind shell) { return is_double_quote(c, shell) || is_single_quote(c, shell); }

char32_t escape_char(ShellKind shell) {
  switch (shell) {
    case ShellKind::cmd: return U'^';
    case ShellKind::powershell: return U'`';
    case ShellKind::sh: break;
  }
  return U'\\';
}

std::string to_utf8(std::u32string_view codes) {
  std::string out;
  utf8::append(out, codes);
  return out;
}

// One pass over the line the way the shell reads its quotes: the commands
// between separators, and whether an opening parenthesis stands outside
// quotes (in PowerShell that runs what it encloses).
struct Scanned {
  std::vector<std::string> commands;
  bool bare_parenthesis = false;
  // A '#' outside quotes with a quote after it on its line: when the shell
  // takes it for a comment, that quote opens nothing there, while here it
  // would hide what follows.
  bool quote_after_hash = false;
};

Scanned scan(std::string_view line, ShellKind shell) {
  const std::u32string codes = utf8::decode(line);
  Scanned scanned;
  std::u32string current;
  const auto end_command = [&] {
    if (std::any_of(current.begin(), current.end(), [](char32_t c) { return !is_blank(c); }))
      scanned.commands.push_back(to_utf8(current));
    current.clear();
  };
  enum class Quote { none, double_, single } quote = Quote::none;
  const char32_t escape = escape_char(shell);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char32_t c = codes[i];
    const char32_t next = i + 1 < codes.size() ? codes[i + 1] : U'\0';
    if (quote == Quote::none) {
      // An escaped quote or escape is literal and opens nothing; an escaped
      // separator is still taken as one below.
      if (c == escape && (is_quote(next, shell) || next == escape)) {
        current.push_back(c);
        current.push_back(next);
        ++i;
        continue;
      }
      if (is_double_quote(c, shell)) quote = Quote::double_;
      else if (is_single_quote(c, shell)) quote = Quote::single;
      else if (is_separator(c) && !(c == U'&' && i > 0 && (codes[i - 1] == U'>' || codes[i - 1] == U'<'))) {
        // ">&1" and "<&0" name a stream; any other "&" ends a command.
        end_command();
        continue;
      } else if (c == U'(') {
        scanned.bare_parenthesis = true;
      } else if (c == U'#' && shell != ShellKind::cmd) {
        for (std::size_t j = i + 1; j < codes.size() && codes[j] != U'\n' && codes[j] != U'\r'; ++j)
          if (is_quote(codes[j], shell)) scanned.quote_after_hash = true;
      }
      current.push_back(c);
      continue;
    }
    // cmd ends a command at a line break whatever the quotes say.
    if (shell == ShellKind::cmd && (c == U'\n' || c == U'\r')) {
      quote = Quote::none;
      end_command();
      continue;
    }
    current.push_back(c);
    if (quote == Quote::double_) {
      if (shell == ShellKind::sh && c == U'\\' && (next == U'"' || next == U'\\')) {
        current.push_back(next);
        ++i;
      } else if (shell == ShellKind::powershell && c == U'`' && next != U'\0') {
        current.push_back(next);
        ++i;
      } else if (shell == ShellKind::powershell && is_double_quote(c, shell) && is_double_quote(next, shell)) {
        current.push_back(next);  // a doubled quote is one literal quote
        ++i;
      } else if (is_double_quote(c, shell)) {
        quote = Quote::none;
      }
    } else if (shell == ShellKind::powershell && is_single_quote(c, shell) && is_single_quote(next, shell)) {
      current.push_back(next);
      ++i;
    } else if (is_single_quote(c, shell)) {
      quote = Quote::none;
    }
  }
  end_command();
  return scanned;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Whether the redirection at `at` (the first '>') writes into a file: its
// target is neither another stream ("&1") nor the null device.
bool writes_a_file(std::string_view line, std::size_t at) {
  std::size_t i = at + 1;
  if (i < line.size() && line[i] == '>') ++i;
  if (i < line.size() && line[i] == '|') ++i;  // sh's ">|", which overrides noclobber
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::size_t end = i;
  // "&" belongs to the target only directly after the operator ("2>&1").
  if (end < line.size() && line[end] == '&') ++end;
  while (end < line.size() && !is_blank(static_cast<unsigned char>(line[end])) &&
         std::string_view("&|;<>()").find(line[end]) == std::string_view::npos)
    ++end;
  const std::string_view target = line.substr(i, end - i);
  if (target.size() == 2 && target[0] == '&' && target[1] >= '0' && target[1] <= '9') return false;
  return !(target == "/dev/null" || equal_ignoring_case(target, "NUL") || equal_ignoring_case(target, "$null"));
}

// What in the line could run or write beyond the allowlist whatever its
// programs are, or nothing. Looked for wherever it stands, quotes or not.
std::optional<std::string> hazard(std::string_view line, ShellKind shell, const Scanned& scanned) {
  const auto holds = [&](std::string_view what) { return line.find(what) != std::string_view::npos; };
  if (shell == ShellKind::sh || shell == ShellKind::powershell) {
    if (holds("$(")) return "a command substitution ('$(')";
    if (scanned.quote_after_hash) return "a comment holding a quote ('#')";
  }
  if (shell == ShellKind::sh) {
    if (holds("`")) return "a command substitution ('`')";
    if (holds("<(") || holds(">(")) return "a process substitution ('<(' / '>(')";
    // Quotes the shell reads by other rules than plain quoting: a here-document's
    // body, ANSI-C strings, and the words inside a parameter expansion.
    if (holds("<<")) return "a here-document ('<<')";
    if (holds("$'")) return "an ANSI-C quoted string ('$'')";
    if (holds("${")) return "a parameter expansion ('${')";
  }
  if (shell == ShellKind::powershell) {
    if (scanned.bare_parenthesis) return "a subexpression ('(' outside quotes)";
    if (holds("<#")) return "a block comment ('<#')";
    if (holds("--%")) return "the stop-parsing token ('--%')";
    for (auto at = line.find('@'); at != std::string_view::npos; at = line.find('@', at + 1)) {
      const auto next = utf8::decode_one(line, at + 1).first;
      if (at + 1 < line.size() && is_quote(next, shell)) return "a here-string ('@'' / '@\"')";
    }
  }
  if (shell == ShellKind::cmd) {
    // cmd expands variables before it parses the line, so a value can bring
    // separators and programs of its own.
    if (const auto first = line.find('%'); first != std::string_view::npos && line.find('%', first + 1) != std::string_view::npos)
      return "a variable expansion ('%...%')";
    if (const auto first = line.find('!'); first != std::string_view::npos && line.find('!', first + 1) != std::string_view::npos)
      return "a delayed expansion ('!...!')";
  }
  for (auto at = line.find('>'); at != std::string_view::npos; at = line.find('>', at + 1)) {
    if (writes_a_file(line, at)) return "a redirection into a file ('>')";
    if (at + 1 < line.size() && line[at + 1] == '>') ++at;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_kind(std::string_view requested) {
  if (requested == "auto") return std::string(kWindowsHost ? "cmd" : "sh");
  if (requested == "cmd" || requested == "sh" || requested == "powershell") return std::string(requested);
  return std::nullopt;
}

ShellKind effective_shell(std::string_view resolved) {
  if (resolved == "powershell") return ShellKind::powershell;
  return kWindowsHost ? ShellKind::cmd : ShellKind::sh;
}

std::string program_name(std::string_view command) {
  const std::string_view text = trim(command);
  std::string_view token;
  bool quoted = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (!quoted && is_blank(static_cast<unsigned char>(text[i]))) break;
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

std::vector<std::string> split_commands(std::string_view line, ShellKind shell) { return scan(line, shell).commands; }

std::string allowlist_text(std::vector<std::string> allowlist) {
  std::sort(allowlist.begin(), allowlist.end());
  return quoted_list(allowlist);
}

Verdict judge(std::string_view line, ShellKind shell, const std::vector<std::string>& allowlist) {
  const Scanned scanned = scan(line, shell);
  Verdict verdict;
  if (!scanned.commands.empty()) verdict.program = program_name(scanned.commands.front());
  if (allowlist.empty()) return verdict;

  const auto refuse = [&](std::string reason) {
    verdict.allowed = false;
    verdict.refusal = std::move(reason);
    return verdict;
  };
  if (const auto what = hazard(line, shell, scanned))
    return refuse(fmt::format("the command line holds {}, which could run or write beyond shell_allowlist ({}); "
                              "pass force=true to run it anyway",
                              *what, allowlist_text(allowlist)));
  // An empty line runs nothing; its empty name is judged like any other.
  std::vector<std::string> programs;
  for (const auto& command : scanned.commands) programs.push_back(program_name(command));
  if (programs.empty()) programs.emplace_back();
  for (const auto& program : programs) {
    if (std::find(allowlist.begin(), allowlist.end(), program) != allowlist.end()) continue;
    return refuse(fmt::format("program {} is not in shell_allowlist ({}); pass force=true to run it anyway",
                              quoted_literal(program), allowlist_text(allowlist)));
  }
  return verdict;
}

}  // namespace tavrin::tools::shell
