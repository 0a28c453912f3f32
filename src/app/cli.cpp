/*
 * Turns the argument vector into a CommandLine record, or into printed help or an error with an
 * exit code. Tables of declarations describe every option and subcommand; Parser feeds them to
 * CLI11 and remembers each option's kind beside its pointer. After a successful parse it walks
 * from the application down through the selected subcommands and gathers the given values into one
 * JSON object, which the typed accessors of CommandLine then read. Nothing is bound to variables,
 * so values exist only in CLI11 until that walk, which has to come after parsing. A refused
 * command line is reported with the usage of the parser that refused it.
 */
#include "app/cli.h"

#include <charconv>
#include <map>
#include <sstream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace tavrin::app {
namespace {

constexpr const char* PROGRAM = "mcp-tavrin";
constexpr const char* DESCRIPTION = "mcp-tavrin — the AI agent's hands on a 1C server.";

// How an option's value is read and how it lands in `CommandLine::options`.
enum class Kind {
  Text,      // one text, the last one given wins
  Integer,   // one decimal integer, the last one given wins
  Flag,      // true when given
  List,      // repeatable, every value in the order given
  TriState,  // "--x" / "--no-x": true or false, the last one given wins
};

// One option of a parser, as the help shows it and as parsing checks it.
struct OptionDeclaration {
  // At least one long name is needed, because the first one becomes the key in the options record:
  // "--config,-c" is stored as "config" even when -c was typed.
  const char* names;  // CLI11 name list: "--config,-c"; "!--no-x" marks the false switch
  const char* help = "";
  Kind kind = Kind::Text;
  const char* value_name = nullptr;  // TEXT, or INT for integers, unless named here
  // Accepted values, compared exactly and with case; an empty list accepts any text. Switches
  // ignore this field.
  std::vector<std::string> choices = {};
  // Enforced only when the subcommand that owns the option is selected. Switches ignore it.
  bool required = false;
};

// One subcommand with its help line, its own options and the subcommands
// nested under it.
struct SubcommandDeclaration {
  const char* name;
  const char* help;
  std::vector<OptionDeclaration> options;
  // Parsing handles any depth, but CommandLine keeps just two names, the subcommand and one nested
  // below it.
  std::vector<SubcommandDeclaration> nested = {};
};

// Upper case only: "--log-level debug" is refused.
const std::vector<std::string> LOG_LEVELS = {"DEBUG", "INFO", "WARNING", "ERROR"};
const std::vector<std::string> TRANSPORTS = {"stdio", "streamable-http", "sse"};
constexpr const char* LOG_LEVEL_HELP = "Log level (overrides the setting)";

// Several of these names are declared again by subcommands. Both places write the same key, so an
// option may stand before or after the subcommand's name.
std::vector<OptionDeclaration> top_level_options() {
  return {
      {.names = "--config,-c", .help = "Path to tavrin.yaml (settings + stack_root)", .value_name = "PATH"},
      {.names = "--stack-root", .help = "Override stack_root", .value_name = "PATH"},
      {.names = "--transport", .help = "MCP transport to serve (overrides the setting)", .choices = TRANSPORTS},
      {.names = "--host", .help = "Address the MCP server binds to (overrides the setting)"},
      {.names = "--port", .help = "Port the MCP server listens on (overrides the setting)", .kind = Kind::Integer},
      {.names = "--log-level", .help = LOG_LEVEL_HELP, .choices = LOG_LEVELS},
      {.names = "--version", .help = "Print this build's version, platform and sha256, then exit", .kind = Kind::Flag},
  };
}

// Every subcommand but `profile` starts with these two.
std::vector<OptionDeclaration> with_stack_options(std::vector<OptionDeclaration> own) {
  // These come first in the result so that each subcommand's help opens with them.
  std::vector<OptionDeclaration> all = {
      {.names = "--config,-c", .help = "Path to tavrin.yaml", .value_name = "PATH"},
      {.names = "--stack-root", .help = "stack_root (required if no tavrin.yaml)", .value_name = "PATH"},
  };
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

// Leaving out --execute leaves its key absent, which flag() reads as false, the plan-only default.
// --no-autostart is a plain flag without the "!" mark, so giving it stores "no_autostart" as true
// rather than "autostart" as false.
SubcommandDeclaration install_command() {
  return {"install", "Bootstrap: provision an install profile (dry-run by default)", with_stack_options({
      {.names = "--profile,-p", .help = "Install profile: full | metadata | lite | live-db", .required = true},
      {.names = "--project", .help = "Project this stack serves. Prefixes every relay name (tundrik-onec) and the autostart services; needed when one host carries more than one stack"},
      {.names = "--port-offset", .help = "Add this to every stack port (8766+N, …) — a second project on the same host cannot reuse the first's ports", .kind = Kind::Integer},
      {.names = "--bundle", .help = "Local directory with the servers' sources, for an offline install", .value_name = "PATH"},
      {.names = "--base-url", .help = "Release-host base URL with manifest.json (online install)"},
      {.names = "--secret-backend", .help = "Where the secret-store key lives (default: auto)", .choices = {"auto", "keyring", "env"}},
      {.names = "--host", .help = "Address the tavrin itself binds to (default 127.0.0.1)"},
      {.names = "--bind-host", .help = "Address the installed servers bind to (default: same as --host)"},
      {.names = "--start", .help = "Also start each server after install", .kind = Kind::Flag},
      {.names = "--no-autostart", .help = "Do not create the boot entry that brings the stack up after a reboot (created by default; needs admin/root)", .kind = Kind::Flag},
      {.names = "--relay-url", .help = "Relay tunnel URL (wss://<relay>/tunnel)"},
      {.names = "--relay-token", .help = "Connector token; prefer --relay-token-stdin"},
      {.names = "--relay-token-stdin", .help = "Read the connector token from stdin (keeps it out of the process list and the shell history)", .kind = Kind::Flag},
      {.names = "--execute", .help = "Actually install (default: plan only)", .kind = Kind::Flag},
      {.names = "--log-level", .help = LOG_LEVEL_HELP, .choices = LOG_LEVELS},
  })};
}

// All the options belong to the nested "set"; "profile" itself declares none. --production has
// three outcomes: the key "production" is true, false after --no-production, or absent when
// neither was given, which a merge into an existing profile can tell apart.
SubcommandDeclaration profile_command() {
  SubcommandDeclaration set = {"set", "Create or update a profile; passwords are prompted for, never arguments", with_stack_options({
      {.names = "--name", .help = "Profile name, used as the 'profile' argument of every other tool", .required = true},
      {.names = "--kind", .help = "file | server infobase", .choices = {"file", "server"}},
      {.names = "--file", .help = "Path to a file infobase (kind=file)", .value_name = "PATH"},
      {.names = "--srvr", .help = "Cluster server, host or host:port (kind=server)"},
      {.names = "--ref", .help = "Infobase name on the cluster (kind=server)"},
      {.names = "--ib-user", .help = "1C infobase user"},
      {.names = "--ib-password-stdin", .help = "Read the infobase password from stdin, one line (for scripts)", .kind = Kind::Flag},
      {.names = "--ib-password-ask", .help = "Ask for the infobase password even without --ib-user", .kind = Kind::Flag},
      {.names = "--cluster-user", .help = "1C cluster administrator (for rac)"},
      {.names = "--cluster-password-stdin", .help = "Read the cluster password from stdin, one line", .kind = Kind::Flag},
      {.names = "--cluster-password-ask", .help = "Ask for the cluster password even without --cluster-user", .kind = Kind::Flag},
      {.names = "--dbms", .help = "DBMS kind - for native backups", .choices = {"postgresql", "mssql"}},
      {.names = "--db-host", .help = "DBMS host"},
      {.names = "--db-name", .help = "Database name on the DBMS"},
      {.names = "--db-user", .help = "DBMS user"},
      {.names = "--db-password-stdin", .help = "Read the DBMS password from stdin, one line", .kind = Kind::Flag},
      {.names = "--db-password-ask", .help = "Ask for the DBMS password even without --db-user", .kind = Kind::Flag},
      {.names = "--note", .help = "Free-text description"},
      {.names = "--test-copy-of", .help = "Mark this base as a copy of PROFILE - what lets ext_verify load an extension straight into it", .value_name = "PROFILE"},
      {.names = "--production,!--no-production", .help = "Mark this as the working base: build/run/load tools then refuse to execute on it without confirm_production=true", .kind = Kind::TriState},
      {.names = "--replace", .help = "Overwrite the whole profile instead of merging into it", .kind = Kind::Flag},
      {.names = "--credentials-from", .help = "Take the logins and passwords from PROFILE (nothing is echoed)", .value_name = "PROFILE"},
  })};
  return {"profile", "Credential profiles: enter a password on the server, not via the agent", {}, {set}};
}

// "-s a -s b" is stored under "server" as the array ["a", "b"], and a single -s as an array of
// one, so text("server") finds nothing there. The parser does not treat --server, --all and --self
// as exclusive.
SubcommandDeclaration update_command() {
  return {"update", "Update installed servers, or the tavrin binary (dry-run by default)", with_stack_options({
      {.names = "--server,-s", .help = "Server to update; repeatable. Default: every installed one", .kind = Kind::List},
      {.names = "--all", .help = "Every installed server (the default)", .kind = Kind::Flag},
      {.names = "--self", .help = "Update the tavrin's own binary from --base-url instead", .kind = Kind::Flag},
      {.names = "--bundle", .help = "Local directory with the servers' sources, for an offline update", .value_name = "PATH"},
      {.names = "--base-url", .help = "Release host with manifest.json"},
      {.names = "--rebuild-venv", .help = "Rebuild the virtualenv instead of reusing it (re-downloads every dependency)", .kind = Kind::Flag},
      {.names = "--execute", .help = "Actually update (default: plan only)", .kind = Kind::Flag},
      {.names = "--log-level", .help = LOG_LEVEL_HELP, .choices = LOG_LEVELS},
  })};
}

// The subcommands in the order the help lists them.
std::vector<SubcommandDeclaration> subcommands() {
  // Two subcommands here declare --set and share the key "set". They cannot clash, because at most
  // one subcommand is selected in a run, but a reader of "set" has to look at the subcommand's
  // name first.
  return {
      install_command(),
      {"start", "Start every installed server + the tavrin (for a session)", with_stack_options({
          {.names = "--restart", .help = "Stop the running servers and the tavrin's background server first (the connector re-reads its map only when it starts)", .kind = Kind::Flag},
          {.names = "--log-level", .help = LOG_LEVEL_HELP, .choices = LOG_LEVELS},
      })},
      {"connector", "Set the relay URL / token (no hand-editing of connector.config.json)", with_stack_options({
          {.names = "--relay-url", .help = "Relay tunnel URL (wss://<relay>/tunnel)"},
          {.names = "--token", .help = "Connector token"},
          {.names = "--token-stdin", .help = "Read the token from stdin (keeps it out of history/process list)", .kind = Kind::Flag},
      })},
      {"autostart", "Boot entry for this stack (Task Scheduler / systemd)", with_stack_options({
          {.names = "--apply", .help = "Create or replace it (admin/root)", .kind = Kind::Flag},
          {.names = "--remove", .help = "Delete it (admin/root)", .kind = Kind::Flag},
      })},
      {"project", "Name (or rename) an installed stack's project — relay names + services", with_stack_options({
          {.names = "--set", .help = "Project name, latin (empty string clears it)", .value_name = "NAME", .required = true},
          {.names = "--port-offset", .help = "Also move the stack's ports (8766+N, …)", .kind = Kind::Integer},
      })},
      {"transport", "Move an installed stack to another MCP transport (streamable-http | sse)", with_stack_options({
          {.names = "--set", .help = "streamable-http (survives a dropped tunnel) | sse (legacy) | stdio", .value_name = "NAME", .choices = {"streamable-http", "sse", "stdio"}, .required = true},
      })},
      {"access", "Print how to reach this stack's servers (relay URLs + direct)", with_stack_options({
          {.names = "--yaml", .help = "Machine-readable output", .kind = Kind::Flag},
          {.names = "--show-token", .help = "Print only the access token that peers beyond this host must send (made when there is none), for scripts", .kind = Kind::Flag},
          {.names = "--rotate-token", .help = "Replace the access token; a running tavrin refuses the old one at once", .kind = Kind::Flag},
      })},
      profile_command(),
      {"secrets-env", "Credentials for a running rowline, on its request (run by rowline, not by hand)", with_stack_options({
          {.names = "--for", .help = "Whose credentials: rowline (the profiles its config uses)", .choices = {"rowline"}, .required = true},
      })},
      update_command(),
  };
}

// Base-10 only: CLI11's own integer conversion would take "0x10" and read
// "010" as octal, which no port or offset means.
std::optional<long long> parse_integer(const std::string& text) {
  // The whole text has to be consumed: "010" gives 10 and "-5" gives -5, while "0x10" stops at the
  // x and is refused. A leading space or plus sign, an empty text and a number too large for long
  // long give nullopt too.
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

// In CLI11 an empty string from a validator means the value is accepted, and any other text is the
// error. It tests the form and not the range. value_of relies on this check when it dereferences
// the parsed integer.
CLI::Validator integer_check() {
  // The empty description keeps the help's value name plain "INT".
  return CLI::Validator(
      [](std::string& value) -> std::string {
        if (parse_integer(value)) return {};
        return fmt::format("'{}' is not an integer", value);
      },
      "", "INTEGER");
}

// "--port-offset" becomes "port_offset". The accessors of CommandLine expect this form, with
// underscores and no dashes in front.
std::string key_of(const CLI::Option& option) {
  std::string key = option.get_lnames().front();
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

// CLI11's help layout, except that a switch with a "--no-" twin is listed as
// "--production,--no-production" rather than with CLI11's "{false}" marker.
class HelpFormatter final : public CLI::Formatter {
 public:
  // The names are taken from the plain short and long lists, which carry no marker for the false
  // switch. Short names come first, giving "-c,--config".
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    if (positional) return CLI::Formatter::make_option_name(option, positional);
    std::vector<std::string> names;
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return CLI::detail::join(names, ",");
  }
};

// The CLI11 application built from the tables, with each option's kind kept
// beside it so that parsed values can be turned into the options record.
class Parser {
 public:
  Parser() : app_(DESCRIPTION, PROGRAM) {
    app_.formatter(std::make_shared<HelpFormatter>());  // subcommands copy it when added
    // Zero is allowed, so a bare call or one with only top-level options parses and leaves the
    // subcommand unset.
    app_.require_subcommand(0, 1);
    add_options(app_, top_level_options());
    for (const SubcommandDeclaration& declaration : subcommands()) add_subcommand(app_, declaration);
  }

  CLI::App& app() { return app_; }

  // The options given to `app` and its selected subcommands, outer first, so
  // that a subcommand's value replaces the same top-level one.
  CommandLine command_line() const {
    // Meaningful only after a successful parse, since it reads the selection and the results
    // stored in the CLI11 objects.
    CommandLine line;
    const auto chain = selected_chain(app_);
    // Element 0 is the application itself. For "profile set" the chain has three elements, so
    // subcommand is "profile" and nested is "set".
    if (chain.size() > 1) line.subcommand = chain[1]->get_name();
    if (chain.size() > 2) line.nested = chain[2]->get_name();
    // With "--log-level INFO start --log-level DEBUG" the first pass stores INFO and the second
    // overwrites it with DEBUG.
    for (const CLI::App* app : chain) collect(*app, line.options);
    // --version is an ordinary flag that does not interrupt parsing. It moves to a field of its
    // own and leaves the options, so the caller has to test that field.
    line.version = line.options.value("version", false);
    line.options.erase("version");
    return line;
  }

  // The application itself, then each selected subcommand below it.
  static std::vector<const CLI::App*> selected_chain(const CLI::App& app) {
    // Also used after a failed parse, where it shows how far the selection got. The pointers
    // belong to the application and are valid only as long as it is.
    std::vector<const CLI::App*> chain = {&app};
    while (true) {
      const auto selected = chain.back()->get_subcommands();
      if (selected.empty()) return chain;
      // At most one subcommand can be selected at each level, so the first is the only one.
      chain.push_back(selected.front());
    }
  }

 private:
  // Does not own the option; the CLI11 application does.
  struct Bound {
    const CLI::Option* option;
    Kind kind;
  };

  void add_subcommand(CLI::App& parent, const SubcommandDeclaration& declaration) {
    CLI::App* sub = parent.add_subcommand(declaration.name, declaration.help);
    add_options(*sub, declaration.options);
    // A leaf has nothing to select. Where there are nested subcommands, zero is still allowed
    // below, so a bare "profile" parses and leaves nested unset.
    if (declaration.nested.empty()) return;
    sub->require_subcommand(0, 1);
    for (const SubcommandDeclaration& nested : declaration.nested) add_subcommand(*sub, nested);
  }

  void add_options(CLI::App& app, const std::vector<OptionDeclaration>& declarations) {
    // Filing options under their own parser keeps equal names apart: --config exists once for the
    // application and again for most subcommands. A parser without options gets no entry.
    for (const OptionDeclaration& declaration : declarations) bound_[&app].push_back({add_option(app, declaration), declaration.kind});
  }

  static CLI::Option* add_option(CLI::App& app, const OptionDeclaration& declaration) {
    const std::string help = declaration.help;
    // Switches leave here, so the value name, choices and required mark of their declarations are
    // never read.
    if (declaration.kind == Kind::Flag || declaration.kind == Kind::TriState) {
      // No "--flag=value" forms: a switch is either given or not.
      return app.add_flag(declaration.names, help)->disable_flag_override();
    }
    CLI::Option* option = app.add_option(declaration.names, help);
    const bool integer = declaration.kind == Kind::Integer;
    option->type_name(declaration.value_name ? declaration.value_name : integer ? "INT" : "TEXT");
    // A repeated single-valued option takes the last value, as shells and
    // wrapper scripts that append an override expect.
    option->multi_option_policy(declaration.kind == Kind::List ? CLI::MultiOptionPolicy::TakeAll
                                                        : CLI::MultiOptionPolicy::TakeLast);
    // A failed check makes parsing throw, so a bad value ends in exit code 2 and never reaches the
    // options record.
    if (integer) option->check(integer_check());
    if (!declaration.choices.empty()) option->check(CLI::IsMember(declaration.choices));
    if (declaration.required) option->required();
    return option;
  }

  void collect(const CLI::App& app, nlohmann::ordered_json& options) const {
    const auto found = bound_.find(&app);
    // This is the case for "profile", which declares no options of its own.
    if (found == bound_.end()) return;
    for (const Bound& bound : found->second) {
      const CLI::results_t& results = bound.option->results();
      // An option that was not given leaves no key at all, so callers can tell "not given" from an
      // empty text, zero or false. It also means an outer value survives when the subcommand does
      // not repeat the option.
      if (results.empty()) continue;
      options[key_of(*bound.option)] = value_of(bound.kind, results);
    }
  }

  // Needs at least one result, which collect ensures. CLI11 returns the raw results here, before
  // its take-last policy is applied, so the last one is picked by hand.
  static nlohmann::ordered_json value_of(Kind kind, const CLI::results_t& results) {
    switch (kind) {
      case Kind::Text:
        return results.back();
      case Kind::Integer:
        return *parse_integer(results.back());  // checked while parsing
      case Kind::Flag:
        return true;
      case Kind::List:
        return results;
      case Kind::TriState:
        // CLI11 records "true" for the plain name and "false" for the one marked with "!".
        // "--production --no-production" leaves both in that order, and the last makes the value
        // false.
        return results.back() == "true";
    }
    return nullptr;
  }

  CLI::App app_;
  // Keyed by address: that of app_ itself and those of the subcommands it owns. Parser must
  // therefore stay where it was built.
  std::map<const CLI::App*, std::vector<Bound>> bound_;
};

// "mcp-tavrin profile set": the names of the application and its selected
// subcommands, as usage lines show them.
std::string command_path(const std::vector<const CLI::App*>& chain) {
  std::string path;
  for (const CLI::App* app : chain) path += (path.empty() ? "" : " ") + app->get_name();
  return path;
}

// The usage line of the parser that refused the command line, then the reason.
void report_rejection(const CLI::App& app, const CLI::ParseError& error, std::ostream& err) {
  // On failure the chain ends at the deepest parser selected so far, which is the one named unless
  // unexpected arguments point to an outer one.
  auto chain = Parser::selected_chain(app);
  std::string message = error.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // CLI11 2.1 names unexpected arguments last-first; name them as given, and
    // under the parser that met them (the outer ones are checked first).
    const auto failed = std::find_if(chain.begin(), chain.end(),
                                     [](const CLI::App* app) { return app->remaining_size() > 0; });
    if (failed != chain.end()) {
      const auto extras = (*failed)->remaining();
      // Drops the parsers below the one that met the stray arguments, so the usage line fits the
      // message. For "start foo bar" the chain stays whole and the line reads "mcp-tavrin start:
      // error: The following arguments were not expected: foo bar".
      chain.erase(std::next(failed), chain.end());
      message = fmt::format("The following {} not expected: {}",
                            extras.size() > 1 ? "arguments were" : "argument was",
                            CLI::detail::join(extras, " "));
    }
  }
  // Built after the chain may have been cut, so the usage line and the error prefix name the same
  // parser.
  const std::string path = command_path(chain);
  err << CLI::Formatter().make_usage(chain.back(), path);
  err << path << ": error: " << message << '\n';
}

}  // namespace

// Gives nullopt both for an absent option and for one of another kind. An empty text that was
// given comes back as an empty string, which "project --set" uses to clear the name.
std::optional<std::string> CommandLine::text(const char* name) const {
  const auto found = options.find(name);
  if (found == options.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// "--port-offset 0" gives 0, while leaving the option out gives nullopt.
std::optional<long long> CommandLine::integer(const char* name) const {
  const auto found = options.find(name);
  if (found == options.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<long long>();
}

// False covers both "not given" and an explicit --no-production. Code that has to tell them apart
// must look for the key in options.
bool CommandLine::flag(const char* name) const {
  const auto found = options.find(name);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

ParseOutcome parse_command_line(const std::vector<std::string>& args, std::ostream& out,
                                std::ostream& err) {
  // A new parser for each call, so no results carry over from an earlier one.
  Parser parser;
  // CLI11 takes a vector of arguments last-first and without the program.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // The program's name, first in args, is last after the reversal: {"mcp-tavrin", "start",
  // "--restart"} becomes {"--restart", "start"}. The test guards against popping from an empty
  // vector.
  if (!reversed.empty()) reversed.pop_back();
  try {
    parser.app().parse(std::move(reversed));
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so its handler has to come first or --help would be
    // reported as an error. CLI11 prints the help of the selected subcommand when there is one.
    out << parser.app().help();
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& error) {
    report_rejection(parser.app(), error, err);
    // No command line comes with either early exit, so the caller must check for it before use and
    // otherwise exit with the code: 0 after help, 2 after a refusal.
    return {std::nullopt, 2};
  }
  return {parser.command_line(), 0};
}

std::string profile_help() {
  Parser parser;
  // Nothing is parsed; the help comes straight from the declarations. Passing the program's name
  // makes the usage read "mcp-tavrin profile". The lookup throws if the table no longer has a
  // subcommand of that name.
  return parser.app().get_subcommand("profile")->help(PROGRAM);
}

}  // namespace tavrin::app
