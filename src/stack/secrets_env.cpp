/*
 * Supplies rowline with the credentials its configuration refers to, as NAME=value lines, to a
 * caller that presents the right start token. command loads the settings and reads the token, then
 * run calls collect, which checks the token, scans the configuration for placeholders and picks
 * the matching profiles from the secret store. Values go to the output stream, reasons to the
 * error stream, and the audit log gets names and codes. env_key ties it together: the placeholder,
 * the clash check and the lookup must derive the same name from a profile. command_argv and
 * command_flags build the command line by which rowline calls back into this code.
 */
#include "stack/secrets_env.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/fs_query.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/profile.h"
#include "core/text.h"
#include "core/utf8.h"
#include "proc/process.h"
#include "secrets/fernet.h"
#include "secrets/masking.h"
#include "runtime/runtime.h"
#include "stack/service_record.h"
#include "stack/settings_file.h"

namespace tavrin::secrets_env {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kRowline = "rowline";

// ASCII only, whatever the locale says.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_letter(c) || is_digit(c); }
bool is_name_start(char c) { return is_letter(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Cuts at the first CR or LF; with neither, find_first_of gives npos and substr returns the whole
// text.
std::string first_line(std::string_view text) {
  const auto end = text.find_first_of("\r\n");
  return std::string(text.substr(0, end));
}

// The whole file; throws filesystem_error when it is missing or unreadable.
std::string read_file(const fs::path& path) {
  std::error_code status;
  if (!fs::is_regular_file(path, status)) {
    // Whatever exists without being a regular file is reported as is_a_directory, unless the
    // status query itself failed, in which case its own code is used.
    const auto code = fs::exists(path) ? std::make_error_code(std::errc::is_a_directory)
                                       : std::make_error_code(std::errc::no_such_file_or_directory);
    throw_file_error("cannot read", path, status ? status : code);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw_file_error("cannot read", path, errno);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw_file_error("cannot read", path, errno);
  return text;
}

// Every ${NAME} in the text.
void scan_text(std::string_view text, const std::string& alias, Placeholders& found) {
  // The search resumes one character after a rejected opening, so a nested one is still found:
  // "${${A}" fails at the first "${" and yields A at the second. "${1A}" and "${A:-x}" yield
  // nothing, because a name must start with a letter or underscore and end right at the brace.
  for (auto open = text.find("${"); open != std::string_view::npos; open = text.find("${", open + 1)) {
    const auto start = open + 2;
    if (start >= text.size() || !is_name_start(text[start])) continue;
    auto end = start + 1;
    while (end < text.size() && is_name_char(text[end])) ++end;
    if (end >= text.size() || text[end] != '}') continue;
    found[std::string(text.substr(start, end - start))].insert(alias);
  }
}

void scan_value(const Json& value, const std::string& alias, Placeholders& found) {
  if (value.is_string()) return scan_text(value.get_ref<const std::string&>(), alias, found);
  if (!value.is_structured()) return;
  // Iterating an object visits its values, so a placeholder written inside a key is not found.
  // Numbers, booleans and null have ended above.
  for (const auto& item : value) scan_value(item, alias, found);
}

fs::path start_record_path(const Runtime& runtime) { return stack::service::record_file(runtime.layout.etc_dir(), kRowline); }

void check_token(const Runtime& runtime, std::string_view token) {
  // No process-id check: the token proves the caller, not the pid.
  const Json record = stack::service::read_start_record(runtime.layout.etc_dir(), kRowline);
  const auto found = record.find("secrets_token");
  if (found == record.end() || !found->is_string() || found->get_ref<const std::string&>().empty())
    throw Refusal(EXIT_TOKEN, fmt::format("no record of a rowline started by this tavrin with a start token ({})",
                                          path_to_utf8(start_record_path(runtime))));
  // The record keeps the digest, not the token, so the given token is hashed before it is
  // compared.
  if (!equal_in_constant_time(found->get_ref<const std::string&>(), token_digest(token)))
    throw Refusal(EXIT_TOKEN, "the start token does not match the running rowline's");
}

// The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would end
// before it.
bool holds_line_break(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The reason line as written: one line, known secrets masked. Masking is a
// second guard: reasons are built from names, paths and codes only.
void write_reason(const Runtime* runtime, std::string_view reason, std::ostream& err) {
  std::string line(reason);
  std::replace(line.begin(), line.end(), '\n', ' ');
  std::replace(line.begin(), line.end(), '\r', ' ');
  // command passes null when the settings could not be loaded: there is no store yet whose values
  // could be masked.
  if (runtime) {
    try {
      line = scrub_text(*runtime, line).text;
    } catch (...) {
      // Without the values the line goes out unmasked, as built.
    }
  }
  err << line << '\n';
  err.flush();
}

Json base_args() { return Json{{"for", kRowline}}; }

void audit_failure(const Runtime& runtime, int code) {
  Json args = base_args();
  args["code"] = code;
  runtime.audit.record("secrets_env", args, "error");
}

void audit_success(const Runtime& runtime, const Collected& collected) {
  Json names = Json::array();
  // Only the variable names are copied from the pairs; adding the values here would put logins and
  // passwords into the audit log.
  for (const auto& [name, value] : collected.pairs) names.push_back(name);
  Json args = base_args();
  args["names"] = std::move(names);
  args["missing"] = collected.missing;
  runtime.audit.record("secrets_env", args, "ok");
}

// Leading digits of each dot-separated piece, up to the first piece without any.
std::optional<std::vector<int>> version_numbers(std::string_view text) {
  // "1.10.2rc1" gives {1, 10, 2}, since from_chars stops at the first non-digit, while "1.x.3"
  // gives {1}. A piece too large for an int ends the list in the same way as one without digits.
  std::vector<int> numbers;
  while (true) {
    const auto dot = text.find('.');
    const auto piece = text.substr(0, dot);
    int number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (error != std::errc() || end == piece.data()) break;
    numbers.push_back(number);
    // Must come before remove_prefix: npos + 1 wraps to 0, nothing would be removed, and the last
    // piece would be parsed forever.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (numbers.empty()) return std::nullopt;
  return numbers;
}

// The double-quoted text of a line `version = "..."`, or nothing.
std::optional<std::string_view> version_text(std::string_view line) {
  constexpr std::string_view kKey = "version";
  // The prefix alone also matches a key like "versions"; that one drops out below, where the next
  // non-blank character has to be '='.
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  line.remove_prefix(kKey.size());
  const auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (line.empty() || line.front() != '"') return std::nullopt;
  const auto close = line.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  // The result points into the caller's line and must be used while that line is alive;
  // rowline_version parses it within the same statement.
  return line.substr(1, close - 1);
}

// Dropping '\r' too lets a file with CRLF line ends match "[project]" exactly.
std::string rstrip(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

// Each run of other characters becomes one underscore and the ends are trimmed: "Test DB (2)" goes
// through TEST_DB_2_ to TEST_DB_2, giving TV_TEST_DB_2_USER. Case is folded, so "Test" and "test"
// get the same key; require_distinct_keys exists to catch such pairs. Changing this rule changes
// the names that configurations already written refer to.
std::string env_key(std::string_view profile, std::string_view suffix) {
  std::string slug;
  bool in_run = false;
  for (char c : profile) {
    if (is_ascii_alnum(c)) {
      slug += upper(c);
      in_run = false;
    } else if (!in_run) {
      slug += '_';
      in_run = true;
    }
  }
  const auto first = slug.find_first_not_of('_');
  slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('_') - first + 1);
  // Letters outside ASCII (Cyrillic names are the usual case) would vanish
  // from the slug, and "Бухгалтерия" and "Зарплата" would hand over each
  // other's logins: such a name gets a short digest of itself as well.
  const bool plain = std::all_of(profile.begin(), profile.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A plain name made of separators alone, such as "--", also ends up with an empty slug and gets
  // the digest as its whole slug. A mixed name keeps its ASCII part: "Base Тест" becomes BASE_
  // followed by eight hex digits.
  if (!plain || slug.empty()) {
    std::string digest = to_hex(sha256(profile)).substr(0, 8);
    // Upper case is needed here: is_credential_name rejects lower-case letters, and collect would
    // then pass over the placeholder.
    for (char& c : digest) c = upper(c);
    slug = slug.empty() ? digest : slug + "_" + digest;
  }
  return fmt::format("TV_{}_{}", slug, suffix);
}

void require_distinct_keys(const std::vector<std::string>& profiles) {
  std::map<std::string, std::string> owners;
  for (const auto& profile : profiles) {
    const std::string key = env_key(profile, "USER");
    const auto [earlier, added] = owners.emplace(key, profile);
    // Comparing the USER keys is enough, as PASS is built from the same slug. The same profile
    // listed twice is no clash.
    if (!added && earlier->second != profile)
      throw ValueError(fmt::format("profiles '{}' and '{}' both map to the variables {} and {}: rowline could not "
                                   "tell their logins apart. Rename one of them (set_profile, then delete_profile)",
                                   earlier->second, profile, key, env_key(profile, "PASS")));
  }
}

bool is_credential_name(std::string_view name) {
  constexpr std::string_view kPrefix = "TV_";
  // Three characters of prefix and five of suffix must leave at least one between them:
  // "TV_A_USER" has nine and passes, "TV__USER" has eight and fails.
  if (name.size() <= kPrefix.size() + 5 || name.substr(0, kPrefix.size()) != kPrefix) return false;
  const auto tail = name.substr(name.size() - 5);
  if (tail != "_USER" && tail != "_PASS") return false;
  const auto middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - 5);
  return std::all_of(middle.begin(), middle.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
  });
}

std::string new_token() {
  // 32 bytes encode to 43 characters once any '=' padding is erased.
  std::string token = base64url_encode(random_bytes(32));
  token.erase(std::remove(token.begin(), token.end(), '='), token.end());
  return token;
}

std::string token_digest(std::string_view token) { return to_hex(sha256(token)); }

Placeholders placeholders(const fs::path& config) {
  const std::string text = read_file(config);
  // Parsing without exceptions lets the error below name only the file; the parser's own message
  // can quote text from it.
  const Json document = Json::parse(without_bom(text), nullptr, false);
  if (document.is_discarded()) throw ValueError(fmt::format("{} is not valid JSON", config.string()));

  Placeholders found;
  if (!document.is_object()) {
    scan_value(document, "", found);
    return found;
  }
  for (const auto& [key, value] : document.items()) {
    // Outside the databases object a placeholder belongs to no alias and is recorded under an
    // empty one, which collect later leaves out of its missing list. A name used in both places
    // carries both.
    if (key != "databases" || !value.is_object()) {
      scan_value(value, "", found);
      continue;
    }
    for (const auto& [alias, entry] : value.items()) scan_value(entry, alias, found);
  }
  return found;
}

std::set<std::string> referenced(const fs::path& config) {
  std::set<std::string> names;
  try {
    for (const auto& [name, aliases] : placeholders(config)) names.insert(name);
  } catch (const std::exception&) {
    // An unreadable or invalid configuration looks the same here as one without placeholders.
    // collect calls placeholders directly, because it has to tell the two apart.
    return {};
  }
  return names;
}

std::map<std::string, Credentials> credentials_for(const Runtime& runtime, const std::set<std::string>& names) {
  // Held in a local because items() refers to the object it walks; a temporary would be destroyed
  // before the loop runs.
  const auto profiles = runtime.secrets.profiles();
  std::map<std::string, Credentials> selected;
  for (const auto& [name, record] : profiles.items()) {
    // A slug cannot be turned back into a profile name, so each stored profile is mapped forward
    // and compared. One matching name selects the profile with both fields; collect narrows that
    // down again.
    if (!names.contains(env_key(name, "USER")) && !names.contains(env_key(name, "PASS"))) continue;
    selected[name] = Credentials{field_text(record, "ib_user"), field_text(record, "ib_password")};
  }
  return selected;
}

std::optional<std::vector<int>> rowline_version(const fs::path& server_dir) {
  std::string text;
  try {
    text = read_file(server_dir / "pyproject.toml");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string_view rest = without_bom(text);
  bool in_project = false;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string line = rstrip(rest.substr(0, end));
    // A last line without a line break has no `end`; the rest becomes empty and the loop stops
    // after handling it.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!in_project) {
      in_project = line == "[project]";
      continue;
    }
    // The next table header ends the search, since a version below it, for instance under a
    // [tool...] table, describes something else.
    if (line.starts_with("[")) return std::nullopt;
    if (const auto version = version_text(line)) return version_numbers(*version);
  }
  return std::nullopt;
}

bool rowline_supports(const fs::path& server_dir) {
  const auto version = rowline_version(server_dir);
  // Vectors compare number by number, so {1, 10} ranks above {1, 9}, where text would rank it
  // below; a list that is a mere prefix of the other ranks lower. An unknown version counts as
  // unsupported.
  return version && *version >= MIN_ROWLINE_VERSION;
}

std::vector<std::string> command_argv(const Runtime& runtime) {
  std::vector<std::string> argv = proc::tavrin_command();
  argv.insert(argv.end(), {"secrets-env", "--for", std::string(kRowline)});
  // rowline runs it with nothing else: the options must give this stack's
  // settings by themselves.
  const proc::Argv selection = stack::settings_arguments(runtime);
  argv.insert(argv.end(), selection.begin(), selection.end());
  return argv;
}

std::vector<std::string> command_flags(const Runtime& runtime) {
  const auto argv = command_argv(runtime);
  // One flag per argument, in order, so a path with blanks needs no quoting. Joining with '='
  // keeps an argument that itself begins with dashes attached to its flag, as in
  // --secrets-command-arg=--for. argv has at least the three arguments command_argv adds, so
  // front() is valid.
  std::vector<std::string> flags = {"--secrets-command=" + argv.front()};
  for (auto it = argv.begin() + 1; it != argv.end(); ++it) flags.push_back("--secrets-command-arg=" + *it);
  return flags;
}

Collected collect(const Runtime& runtime, std::string_view token) {
  // The token comes first: a caller without it learns nothing about the
  // configuration or the store.
  check_token(runtime, token);

  const fs::path config = runtime.layout.rowline_config();
  Placeholders used;
  try {
    used = placeholders(config);
  } catch (const std::exception& failure) {
    // Passes on the kind of error but not its message. An unreadable file and invalid JSON both
    // end in EXIT_CONFIG.
    throw Refusal(EXIT_CONFIG, fmt::format("cannot read {}: {}", config.string(), error_kind(failure)));
  }
  std::set<std::string> wanted;
  for (const auto& [name, aliases] : used)
    if (is_credential_name(name)) wanted.insert(name);

  std::map<std::string, Credentials> selected;
  try {
    selected = credentials_for(runtime, wanted);
  } catch (const SecretStoreError& failure) {
    throw Refusal(EXIT_STORE, first_line(failure.what()));
  }

  // Keeps the owning profile beside the value so that a clash can name both sides.
  struct Given {
    std::string value;
    std::string profile;
  };
  std::map<std::string, Given> given;
  for (const auto& [profile, credentials] : selected) {
    const std::pair<std::string_view, const std::string&> fields[] = {{"USER", credentials.user},
                                                                      {"PASS", credentials.password}};
    for (const auto& [suffix, value] : fields) {
      const std::string name = env_key(profile, suffix);
      // A configuration that refers only to the user variable of a profile does not get its
      // password as well.
      if (!wanted.contains(name)) continue;
      // Each value goes out as the rest of one line. A password "a\nTV_X_PASS=b" would arrive as
      // two variables, the second overriding or inventing another profile's.
      if (holds_line_break(value))
        throw Refusal(EXIT_VALUE, fmt::format("profile '{}': {} contains a line break or NUL and cannot be passed as"
                                              " one line",
                                              profile, suffix == "USER" ? "user" : "pass"));
      const auto earlier = given.find(name);
      if (earlier == given.end()) {
        given.emplace(name, Given{value, profile});
        continue;
      }
      // Two profiles sharing a variable are accepted while their values agree, and one line is
      // sent. With different values there is no telling which one rowline needs, so nothing is
      // sent at all.
      if (earlier->second.value != value)
        throw Refusal(EXIT_UNEXPECTED, fmt::format("profiles '{}' and '{}' both map to {}; rename one of them",
                                                   earlier->second.profile, profile, name));
    }
  }

  Collected collected;
  // The map yields the pairs sorted by name. Only the values are moved out; the keys stay intact
  // for the lookup in the next loop.
  for (auto& [name, entry] : given) collected.pairs.emplace_back(name, std::move(entry.value));
  std::set<std::string> missing;
  // Reports by database alias instead of variable: a missing profile whose USER and PASS are both
  // referenced by one database appears once, thanks to the set.
  for (const auto& name : wanted) {
    if (given.contains(name)) continue;
    for (const auto& alias : used.at(name))
      if (!alias.empty()) missing.insert(alias);
  }
  collected.missing.assign(missing.begin(), missing.end());
  return collected;
}

int run(const Runtime& runtime, std::string_view token, std::ostream& out, std::ostream& err) {
  Collected collected;
  try {
    // Everything that can be refused is settled in here, before the first byte of output, so a
    // refused caller gets an empty answer and not half of one.
    collected = collect(runtime, token);
  } catch (const Refusal& refusal) {
    write_reason(&runtime, refusal.what(), err);
    audit_failure(runtime, refusal.code());
    return refusal.code();
  } catch (const std::exception& failure) {
    // Only the error kind is written, as the text of an unforeseen exception may hold anything.
    write_reason(&runtime, "unexpected " + error_kind(failure), err);
    audit_failure(runtime, EXIT_UNEXPECTED);
    return EXIT_UNEXPECTED;
  } catch (...) {
    write_reason(&runtime, "unexpected UnknownError", err);
    audit_failure(runtime, EXIT_UNEXPECTED);
    return EXIT_UNEXPECTED;
  }

  // Bytes as they are: no byte-order mark, no carriage returns, nothing else.
  for (const auto& [name, value] : collected.pairs) {
    out << name << '=' << value << '\n';
  }
  out.flush();

  // Missing profiles do not fail the run: the found pairs have been sent, the reason line names
  // the others, and the code is still EXIT_OK. The audit entry lists them too.
  if (!collected.missing.empty()) {
    std::string names;
    for (const auto& alias : collected.missing) names += (names.empty() ? "" : ", ") + alias;
    write_reason(&runtime, "profiles referenced by rowline.config.json but not in the secret store: " + names, err);
  }
  audit_success(runtime, collected);
  return EXIT_OK;
}

std::string read_token(std::istream& in) {
  std::string line;
  // Reads up to a line break, the end of input or MAX_TOKEN_BYTES, whichever comes first, so input
  // without a line break cannot grow the buffer without limit. Anything after that stays unread.
  while (line.size() < MAX_TOKEN_BYTES) {
    const auto next = in.get();
    if (next == std::char_traits<char>::eof()) break;
    if (next == '\n') break;
    line += static_cast<char>(next);
  }
  std::string decoded;
  utf8::append(decoded, utf8::decode(line));
  return std::string(trim(decoded));
}

int command(const std::optional<std::string>& config, const std::optional<std::string>& stack_root,
            std::istream& in, std::ostream& out, std::ostream& err) {
  std::unique_ptr<Runtime> runtime;
  try {
    std::optional<fs::path> config_path;
    if (config) config_path = *config;
    SettingsOverrides overrides;
    overrides.stack_root = stack_root;
    // Settings are loaded before the token is read. If that fails, the token is left in the stream
    // and, with no runtime, no audit entry is made.
    runtime = open_runtime(load_settings(config_path, overrides));
  } catch (const std::exception& failure) {
    write_reason(nullptr,
                 fmt::format("cannot load the tavrin settings: {}: {}", error_kind(failure),
                             first_line(failure.what())),
                 err);
    return EXIT_UNEXPECTED;
  }
  return run(*runtime, read_token(in), out, err);
}

}  // namespace tavrin::secrets_env
