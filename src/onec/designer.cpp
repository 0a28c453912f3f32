/*
 * Builds the argument lists for `1cv8`, runs them or answers their dry run, and turns log bytes
 * back into text. The run functions share one path: the thick binary, the mode and its keys are
 * gathered into one list, and run_onec takes it from there. That list is rendered in two ways:
 * display masks passwords for people to read, while raw_command_line masks nothing and serves only
 * to start the process. A profile or platform that does not fit throws OneCError while the list is
 * still being built, so a dry run reports it as well.
 */
#include "onec/designer.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/platform.h"
#include "core/quote.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/utf8.h"
#include "onec/program_run.h"
#include "proc/console_text.h"

namespace fs = std::filesystem;

namespace tavrin::onec {

namespace {

constexpr std::string_view kNothingUsable = "nothing usable";

// A build without any capability still gets words here, so the error texts never show an empty
// list.
std::string provided(const PlatformInstall& install) {
  const auto words = install.capabilities();
  return words.empty() ? std::string(kNothingUsable) : fmt::format("{}", fmt::join(words, ", "));
}

bool has_blank(std::string_view argument) { return argument.find_first_of(" \t") != std::string_view::npos; }

// The keys of a connection string that hold a password: the infobase user's,
// the DBMS user's and the cluster administrator's. Compared without letter
// case, as the platform reads them.
constexpr std::array<std::string_view, 3> kPasswordKeys = {"pwd", "dbpwd", "spwd"};

// The key is lowered before the lookup, so the entries of kPasswordKeys must be written in lower
// case.
bool is_password_key(std::string_view key) {
  const std::string lowered = lower_utf8(key);
  return std::find(kPasswordKeys.begin(), kPasswordKeys.end(), lowered) != kPasswordKeys.end();
}

// Where the value that begins at `at` ends, by the connection string's own
// rule: a quoted value after its closing quote (a doubled quote stands for one
// inside it; an unclosed one runs to the end), any other at the next ";".
std::size_t value_end(std::string_view text, std::size_t at) {
  // With no ";" left, find gives npos and min turns it into the text's size; an `at` already at
  // the end takes the same way.
  if (at >= text.size() || text[at] != '"') return std::min(text.find(';', at), text.size());
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    // In `"a""b";` the quote at 2 is followed by another, so both are skipped; the quote at 5
    // closes the value and 6, the place of the ";", is returned.
    if (i + 1 < text.size() && text[i + 1] == '"') {
      ++i;
      continue;
    }
    return i + 1;
  }
  // An unclosed password is thus masked through to the end of the argument.
  return text.size();
}

// Replaces the value of every password key of a connection string by "***"
// in quotes, whatever its quoting was. A key is only ever the text before a
// "=" between two ";", so a key's name inside a quoted value is left alone.
std::string mask_connection_passwords(std::string_view argument) {
  // `File=a;Pwd=x;` is copied up to 6, then the ";" by itself, then `Pwd=` with the stars in place
  // of `x`, then the last ";", which gives `File=a;Pwd="***";`.
  std::string out;
  std::size_t at = 0;
  while (at < argument.size()) {
    const auto equals = argument.find_first_of("=;", at);
    // A piece without "=" is copied along with its ";". This also picks up the ";" that follows a
    // value, and lets an argument that is no connection string through unchanged.
    if (equals == std::string_view::npos || argument[equals] == ';') {
      const auto stop = equals == std::string_view::npos ? argument.size() : equals + 1;
      out.append(argument.substr(at, stop - at));
      at = stop;
      continue;
    }
    // Blanks after the "=" are stepped over so that value_end sees an opening quote; otherwise a
    // quoted value holding a ";" would be cut there and its rest shown.
    std::size_t value = equals + 1;
    while (value < argument.size() && (argument[value] == ' ' || argument[value] == '\t')) ++value;
    const auto end = value_end(argument, value);
    out.append(argument.substr(at, value - at));
    // The key is trimmed only for the comparison; the blanks around it have already been copied to
    // the output.
    if (is_password_key(trim(argument.substr(at, equals - at))))
      out.append("\"***\"");
    else
      out.append(argument.substr(value, end - value));
    // `end` lies beyond the "=", so each pass moves forward and the loop ends.
    at = end;
  }
  return out;
}

// The order of the attempts is the rule here: a stricter reading goes before one that accepts
// more.
std::string decode_log(const std::string& bytes) {
  const std::string_view body = without_bom(bytes);
  // Cyrillic text in code page 1251 rarely happens to be valid UTF-8, so a clean pass settles the
  // matter; plain ASCII ends here too.
  if (!utf8::first_invalid(body)) return std::string(body);
  // A UTF-16 mark is checked before code page 1251, which would take its
  // bytes for letters; but the mark is also cp1251's "яю", so only a reading
  // that gives plausible text counts.
  if (bytes.starts_with(kUtf16LeBom)) {
    // The mark is cut off before decoding so that it does not become the first character; the flag
    // is false for little-endian and true for big-endian.
    if (auto text = utf8::plausible_utf16(std::string_view(bytes).substr(kUtf16LeBom.size()), false)) return *text;
  }
  if (bytes.starts_with(kUtf16BeBom)) {
    if (auto text = utf8::plausible_utf16(std::string_view(bytes).substr(kUtf16BeBom.size()), true)) return *text;
  }
  // Code page 1251 has a character for nearly every byte, so UTF-16 without a mark gets its turn
  // only when this strict reading refuses.
  if (auto text = proc::decode_strict(bytes, "cp1251")) return *text;
  if (auto text = utf8::plausible_utf16(bytes, false)) return *text;
  return utf8_replaced(body);
}

// Every argument list starts with this call, so a missing binary is reported before anything else.
// The reference points into `platform`, which must outlive its use.
const fs::path& thick_of(const PlatformInstall& platform) {
  if (!platform.thick) throw OneCError(fmt::format("platform {} has no 1cv8 binary", platform.version));
  return *platform.thick;
}

// Runs a `1cv8` argument list, or answers its dry run.
CommandResult run_onec(const proc::Argv& argv, const std::optional<fs::path>& out_log, const RunSettings& settings) {
  // Made once for both outcomes, so a dry run shows the same masked text as the real run.
  const std::string command = display(argv);
  if (!settings.execute) return dry_run_result(command, settings.artifact);

  // The failure callback below holds this local by reference, so it must not be kept beyond this
  // call.
  const auto log_path = out_log ? std::optional(path_to_utf8(*out_log)) : std::nullopt;
  return run_program(
      ProgramRun{
          .argv = argv,
          .display = command,
          .log_file = out_log,
          .timeout = settings.timeout,
          .native_command_line = raw_command_line(argv),
          .not_found_message = fmt::format("1C binary not found: {}", argv.front()),
          .timed_out_message = fmt::format("command timed out after {}s", seconds_text(settings.timeout)),
      },
      settings.artifact,
      [&log_path](int returncode, const std::string& log) { return designer_failure_text(returncode, log, log_path); });
}

// `more` must be a different list from `argv`, since inserting a vector's own range into itself is
// undefined.
void append(proc::Argv& argv, const proc::Argv& more) { argv.insert(argv.end(), more.begin(), more.end()); }

}  // namespace

// Only looks up the installed builds; the choice and the error texts belong to the overload that
// takes a list.
PlatformInstall resolve_platform(const std::optional<std::string>& version, Capability capability) {
  return resolve_platform(version, capability, find_platforms());
}

PlatformInstall resolve_platform(const std::optional<std::string>& version, Capability capability,
                                 const std::vector<PlatformInstall>& installs) {
  const std::string_view wanted = capability_name(capability);
  // An empty version string counts as no version given.
  const bool pinned = version && !version->empty();
  if (auto chosen = select_platform(version, installs, capability)) {
    // A pinned version may be found and still lack the executable, so it is checked again; another
    // build is never put in its place, only named in the error.
    if (!pinned || chosen->can(capability)) return *chosen;
    std::vector<std::string> able;
    for (const auto& install : installs) {
      if (install.can(capability)) able.push_back(install.version);
    }
    throw OneCError(fmt::format(
        "platform {} was requested but has no {} binary (it provides: {}). Builds with {}: {}", chosen->version,
        wanted, provided(*chosen), wanted, able.empty() ? std::string("none") : fmt::format("{}", fmt::join(able, ", "))));
  }
  // Handled first, because the messages below list the installed builds and would have nothing to
  // list.
  if (installs.empty()) {
    throw OneCError(pinned ? fmt::format("no installed 1C platform found matching '{}'", *version)
                           : std::string("no installed 1C platform found"));
  }
  if (pinned) {
    std::vector<std::string> versions;
    for (const auto& install : installs) versions.push_back(install.version);
    throw OneCError(fmt::format("no installed 1C platform matching '{}' (installed: {})", *version,
                                fmt::join(versions, ", ")));
  }
  // Reached only without a pinned version, when builds exist but none fits. They are joined by ";
  // " because each one's own list already uses commas.
  std::vector<std::string> inventory;
  for (const auto& install : installs) inventory.push_back(fmt::format("{} [{}]", install.version, provided(install)));
  throw OneCError(fmt::format(
      "no installed 1C platform provides {} (installed: {}). A server-only or thin-client build ships no 1cv8 with "
      "a DESIGNER mode.",
      wanted, fmt::join(inventory, "; ")));
}

// The key and its value are two arguments here, unlike the login keys: `srvr` "app" with `ref`
// "trade" gives "/S" and "app/trade".
proc::Argv connection_args(const ProfileRecord& profile) {
  const std::string kind = field_text(profile, "kind");
  if (kind == "file") {
    const std::string file = field_text(profile, "file");
    if (file.empty()) throw OneCError("profile kind=file requires a 'file' path");
    return {"/F", file};
  }
  if (kind == "server") {
    const std::string srvr = field_text(profile, "srvr");
    const std::string ref = field_text(profile, "ref");
    if (srvr.empty() || ref.empty()) throw OneCError("profile kind=server requires 'srvr' and 'ref'");
    return {"/S", srvr + "/" + ref};
  }
  // Tells a missing or null kind, shown as None, from a wrong one, shown in quotes. The key is
  // read only after contains has found it.
  const bool has_kind = profile.is_object() && profile.contains("kind") && !profile["kind"].is_null();
  throw OneCError(fmt::format("profile 'kind' must be 'file' or 'server', got {}",
                              has_kind ? quoted_literal(kind) : std::string("None")));
}

proc::Argv auth_args(const ProfileRecord& profile) {
  const std::string user = field_text(profile, "ib_user");
  // A password without a user is dropped, and no login key is passed at all.
  if (user.empty()) return {};
  const std::string password = field_text(profile, "ib_password");
  // A bare /P would take the next key for the password and open a login
  // dialog nobody can close; without /P the platform fails at once, readably.
  if (password.empty()) return {"/N" + user};
  return {"/N" + user, "/P" + password};
}

// The stars replace the whole password, so not even its length shows. A bare "/P" holds nothing to
// hide and passes on to the connection string masking.
std::string mask_argument(std::string_view argument) {
  if (argument.starts_with("/P") && argument.size() > 2 && !argument.starts_with("/Proxy")) return "/P***";
  return mask_connection_passwords(argument);
}

std::string display(const proc::Argv& argv) {
  std::string line;
  for (const auto& argument : argv) {
    if (!line.empty()) line.push_back(' ');
    // Masking comes before the blank test, so a password with a blank in it does not betray that
    // by quotes: "/Pa b" shows as /P***.
    const std::string masked = mask_argument(argument);
    line += has_blank(masked) ? "\"" + masked + "\"" : masked;
  }
  return line;
}

std::string native_cmdline(const proc::Argv& argv) {
  std::string line;
  for (const auto& argument : argv) {
    if (!line.empty()) line.push_back(' ');
    // No outer quotes are added around an argument that has its own, so its blanks must already be
    // inside them: `File="C:\a b";` stays as it is, while `C:\a b` gets quoted.
    const bool verbatim = argument.find('"') != std::string::npos;
    line += !verbatim && has_blank(argument) ? "\"" + argument + "\"" : argument;
  }
  return line;
}

// A single argument with a double quote switches the whole line to this form, not just that
// argument.
std::optional<std::string> raw_command_line(const proc::Argv& argv) {
  const bool quoted = std::any_of(argv.begin(), argv.end(), [](const std::string& argument) {
    return argument.find('"') != std::string::npos;
  });
  if (!kWindowsHost || !quoted) return std::nullopt;
  return native_cmdline(argv);
}

std::string read_log(const fs::path& file) {
  const auto bytes = read_file_bytes(file);
  if (!bytes) return {};
  // The copy is made while the decoded text is still alive; a trimmed view of it would dangle
  // after the return.
  return std::string(trim(decode_log(*bytes)));
}

// The quotes in the result are what makes raw_command_line build the line itself on Windows when
// this string is an argument.
std::string file_conn_string(const std::string& directory, const std::string& locale) {
  return fmt::format("File=\"{}\";Locale=\"{}\";", directory, locale);
}

CommandResult run_designer(const PlatformInstall& platform, const ProfileRecord& profile, const proc::Argv& batch,
                           const fs::path& out_log, const RunSettings& settings) {
  proc::Argv argv{path_to_utf8(thick_of(platform)), "DESIGNER"};
  append(argv, connection_args(profile));
  append(argv, auth_args(profile));
  // Nobody is there to answer a start-up dialog; one would hold the run until its timeout.
  append(argv, {"/DisableStartupDialogs", "/DisableStartupMessages"});
  append(argv, batch);
  append(argv, {"/Out", path_to_utf8(out_log)});
  return run_onec(argv, out_log, settings);
}

proc::Argv enterprise_argv(const PlatformInstall& platform, const ProfileRecord& profile, const fs::path& epf,
                           const std::string& c_param, const std::optional<fs::path>& out_log) {
  proc::Argv argv{path_to_utf8(thick_of(platform)), "ENTERPRISE"};
  append(argv, connection_args(profile));
  append(argv, auth_args(profile));
  append(argv, {"/DisableStartupDialogs", "/DisableStartupMessages", "/Execute", path_to_utf8(epf)});
  // The parameter is glued to its key and stays one argument, blanks included; an empty one leaves
  // the key out.
  if (!c_param.empty()) argv.push_back("/C" + c_param);
  if (out_log) append(argv, {"/Out", path_to_utf8(*out_log)});
  return argv;
}

CommandResult run_enterprise(const PlatformInstall& platform, const ProfileRecord& profile, const fs::path& epf,
                             const std::string& c_param, const std::optional<fs::path>& out_log,
                             const RunSettings& settings) {
  // The same out_log goes to both calls: one tells the platform where to write, the other tells
  // the run which file to read.
  return run_onec(enterprise_argv(platform, profile, epf, c_param, out_log), out_log, settings);
}

CommandResult run_createinfobase(const PlatformInstall& platform, const std::string& conn_string,
                                 const fs::path& out_log, const std::optional<std::string>& add_to_list,
                                 const RunSettings& settings) {
  // There is no profile here, so any credentials travel inside conn_string and are masked by their
  // keys there.
  proc::Argv argv{path_to_utf8(thick_of(platform)), "CREATEINFOBASE", conn_string};
  // Three cases: no value omits the key, an empty one passes the key alone, and a name follows it
  // as a separate argument.
  if (add_to_list) {
    argv.push_back("/AddToList");
    if (!add_to_list->empty()) argv.push_back(*add_to_list);
  }
  append(argv, {"/DisableStartupDialogs", "/DisableStartupMessages", "/Out", path_to_utf8(out_log)});
  return run_onec(argv, out_log, settings);
}

}  // namespace tavrin::onec
