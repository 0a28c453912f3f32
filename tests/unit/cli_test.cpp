/*
 * Checks the command line parser from the outside: each case passes a list of arguments and looks
 * at the resulting command, the exit code and what was printed to each stream. Three results are
 * told apart: an accepted line gives a command and prints nothing, help gives no command, exit
 * code 0 and text on the output stream, and a refused line gives no command, exit code 2 and text
 * on the error stream. Most cases sit in tables, so a new option is usually covered by adding a
 * row. One test walks the table of profile fields instead, to keep it and the parser in step.
 */
#include "app/cli.h"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "core/profile.h"

namespace tavrin::app {
namespace {

// Keeps the two streams apart, so a test can tell help, which goes to out, from a refusal, which
// goes to err.
struct Parsed {
  ParseOutcome outcome;
  std::string out;
  std::string err;
};

// Puts a program path in front, as a real argument list has one, so the cases list only what a
// user types after it. The streams are turned into strings after the parser has returned, when
// their text is complete.
Parsed parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/mcp-tavrin");
  std::ostringstream out;
  std::ostringstream err;
  ParseOutcome outcome = parse_command_line(args, out, err);
  return {std::move(outcome), out.str(), err.str()};
}

// Used for the trace of a failing case. An empty argument shows up just as an extra space.
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

// Help lines must come out whole: the help text ends its line of the output.
bool has_help_line(const std::string& help, const std::string& text) {
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // The length is checked first, because the subtraction would wrap around for a line shorter
    // than text. The comparison then covers the last text.size() characters, so the option names
    // and padding in front do not matter, but any extra word after the text does.
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
  }
  return false;
}

// One accepted command line and the parts it must split into.
struct AcceptedCase {
  std::vector<std::string> args;
  std::string subcommand;
  // The second-level subcommand, such as set in "profile set"; profile alone is accepted too and
  // leaves it empty.
  std::string nested;
  // Kept apart from options: --version sets this and leaves the options as {}.
  bool version;
  const char* options;  // JSON, compared without regard to key order
};

TEST(CliTest, AcceptedCommandLinesGiveSubcommandAndOptions) {
  // An option's key is its long name with dashes turned into underscores, even when the short form
  // was typed: -p full gives profile. Values are typed, so --port-offset 10 gives the number 10
  // and a plain switch gives true. The whole object is compared, so an option that was not typed
  // must be missing and not present with a default.
  const std::vector<AcceptedCase> cases = {
      {{}, "", "", false, "{}"},
      {{"install", "-p", "full", "--port-offset", "10", "--relay-token-stdin"}, "install", "", false,
       R"({"profile": "full", "port_offset": 10, "relay_token_stdin": true})"},
      {{"install", "--profile=lite", "--secret-backend", "env", "--start", "--no-autostart", "--execute"},
       "install", "", false,
       R"({"profile": "lite", "secret_backend": "env", "start": true, "no_autostart": true, "execute": true})"},
      {{"profile", "set", "--name", "x", "--kind", "file", "--no-production"}, "profile", "set", false,
       R"({"name": "x", "kind": "file", "production": false})"},
      {{"profile", "set", "--name", "x", "--production", "--test-copy-of", "main"}, "profile", "set", false,
       R"({"name": "x", "production": true, "test_copy_of": "main"})"},
      // The last of the two switches decides.
      {{"profile", "set", "--name", "x", "--production", "--no-production"}, "profile", "set", false,
       R"({"name": "x", "production": false})"},
      {{"profile", "set", "--name", "x", "--dbms", "mssql", "--db-password-stdin", "-c", "t.yaml"}, "profile",
       "set", false, R"({"name": "x", "dbms": "mssql", "db_password_stdin": true, "config": "t.yaml"})"},
      {{"profile"}, "profile", "", false, "{}"},
      {{"update", "-s", "onec", "-s", "syntax", "--execute"}, "update", "", false,
       R"({"server": ["onec", "syntax"], "execute": true})"},
      {{"update", "--self", "--base-url", "https://h/x"}, "update", "", false,
       R"({"self": true, "base_url": "https://h/x"})"},
      {{"secrets-env", "--for", "rowline", "--stack-root", "/tmp/x"}, "secrets-env", "", false,
       R"({"for": "rowline", "stack_root": "/tmp/x"})"},
      {{"--stack-root", "/s", "--transport", "sse", "--port", "9000"}, "", "", false,
       R"({"stack_root": "/s", "transport": "sse", "port": 9000})"},
      {{"--log-level", "DEBUG", "--host", "0.0.0.0"}, "", "", false,
       R"({"log_level": "DEBUG", "host": "0.0.0.0"})"},
      {{"--version"}, "", "", true, "{}"},
      {{"--version", "start"}, "start", "", true, "{}"},
      {{"-c", "f.yaml", "start"}, "start", "", false, R"({"config": "f.yaml"})"},
      // The subcommand's own value wins over the top-level one.
      {{"-c", "top.yaml", "--stack-root", "/top", "start", "--config", "sub.yaml"}, "start", "", false,
       R"({"config": "sub.yaml", "stack_root": "/top"})"},
      {{"--host", "0.0.0.0", "install", "-p", "full", "--host", "127.0.0.2"}, "install", "", false,
       R"({"host": "127.0.0.2", "profile": "full"})"},
      // A repeated single-valued option keeps its last value.
      {{"--port", "1", "--port", "2"}, "", "", false, R"({"port": 2})"},
      // An empty project name is a value (it clears the name), not an absence.
      {{"project", "--set", ""}, "project", "", false, R"({"set": ""})"},
      {{"project", "--set", "tundrik", "--port-offset", "-10"}, "project", "", false,
       R"({"set": "tundrik", "port_offset": -10})"},
      {{"transport", "--set", "streamable-http"}, "transport", "", false, R"({"set": "streamable-http"})"},
      {{"connector", "--relay-url", "wss://r/tunnel", "--token-stdin"}, "connector", "", false,
       R"({"relay_url": "wss://r/tunnel", "token_stdin": true})"},
      {{"autostart", "--remove"}, "autostart", "", false, R"({"remove": true})"},
      {{"access", "--yaml"}, "access", "", false, R"({"yaml": true})"},
      {{"access", "--show-token", "--rotate-token"}, "access", "", false,
       R"({"show_token": true, "rotate_token": true})"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const Parsed parsed = parse(c.args);
    // Stops the test at the first case that is refused, because the command is dereferenced below.
    // The error text printed with it says why the parser refused.
    ASSERT_TRUE(parsed.outcome.command.has_value()) << parsed.err;
    EXPECT_EQ(parsed.outcome.exit_code, 0);
    EXPECT_EQ(parsed.err, "");
    // Parsing prints nothing here even for --version; the request is only noted in the result, and
    // the subcommand after it is still recognized.
    EXPECT_EQ(parsed.out, "");
    const CommandLine& line = *parsed.outcome.command;
    EXPECT_EQ(line.subcommand, c.subcommand);
    EXPECT_EQ(line.nested, c.nested);
    EXPECT_EQ(line.version, c.version);
    // Both sides are converted to plain nlohmann::json, which sorts its keys, so the order in
    // which the options were typed has no effect.
    EXPECT_EQ(nlohmann::json(line.options), nlohmann::json::parse(c.options));
  }
}

struct RejectedCase {
  std::vector<std::string> args;
  const char* usage;   // the usage line of the parser that refused
  const char* reason;  // a part of the error line
};

TEST(CliTest, RejectedCommandLinesGiveUsageAndErrorWithExitCodeTwo) {
  // The usage line tells which parser refused. An unknown option before any subcommand is reported
  // by the top level, while a missing --profile after install is reported by install.
  // --production=false is refused because the switch takes no value; --no-production is how it is
  // turned off.
  const std::vector<RejectedCase> cases = {
      {{"--bogus"}, "Usage: mcp-tavrin [OPTIONS] [SUBCOMMAND]", "--bogus"},
      {{"install"}, "Usage: mcp-tavrin install [OPTIONS]", "--profile is required"},
      {{"--transport", "http"}, "Usage: mcp-tavrin [OPTIONS]", "http"},
      {{"--log-level", "info"}, "Usage: mcp-tavrin [OPTIONS]", "info"},
      {{"--port", "abc"}, "Usage: mcp-tavrin [OPTIONS]", "'abc' is not an integer"},
      // Decimal only: neither hexadecimal nor a trailing unit.
      {{"--port", "0x10"}, "Usage: mcp-tavrin [OPTIONS]", "'0x10' is not an integer"},
      {{"install", "-p", "full", "--port-offset", "5k"}, "Usage: mcp-tavrin install", "'5k' is not an integer"},
      {{"--port"}, "Usage: mcp-tavrin [OPTIONS]", "--port"},
      {{"secrets-env", "--for", "onec"}, "Usage: mcp-tavrin secrets-env", "onec"},
      {{"secrets-env"}, "Usage: mcp-tavrin secrets-env", "--for is required"},
      {{"transport", "--set", "tcp"}, "Usage: mcp-tavrin transport", "tcp"},
      {{"project"}, "Usage: mcp-tavrin project", "--set is required"},
      {{"profile", "set"}, "Usage: mcp-tavrin profile set", "--name is required"},
      {{"profile", "set", "--name", "x", "--kind", "cloud"}, "Usage: mcp-tavrin profile set", "cloud"},
      {{"profile", "set", "--name", "x", "--dbms", "oracle"}, "Usage: mcp-tavrin profile set", "oracle"},
      {{"profile", "set", "--name", "x", "--production=false"}, "Usage: mcp-tavrin profile set", "production"},
      {{"install", "-p", "full", "--secret-backend", "vault"}, "Usage: mcp-tavrin install", "vault"},
      // Options belong to the parser they are listed under.
      {{"start", "--transport", "sse"}, "Usage: mcp-tavrin start", "not expected: --transport sse"},
      {{"start", "--version"}, "Usage: mcp-tavrin start", "not expected: --version"},
      {{"profile", "--name", "x"}, "Usage: mcp-tavrin profile", "--name"},
      {{"connector", "--relay-token", "t"}, "Usage: mcp-tavrin connector", "--relay-token"},
      // Extra positional arguments, named in the order given; one subcommand only.
      {{"start", "a", "b"}, "Usage: mcp-tavrin start", "arguments were not expected: a b"},
      {{"install", "-p", "full", "start"}, "Usage: mcp-tavrin install", "not expected: start"},
      {{"update", "-s", "onec", "syntax"}, "Usage: mcp-tavrin update", "not expected: syntax"},
      {{"serve"}, "Usage: mcp-tavrin [OPTIONS]", "serve"},
  };
  for (const RejectedCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const Parsed parsed = parse(c.args);
    EXPECT_FALSE(parsed.outcome.command.has_value());
    // A request for help gives no command either, so the exit code is what tells a refusal, 2,
    // from help, 0.
    EXPECT_EQ(parsed.outcome.exit_code, 2);
    EXPECT_EQ(parsed.out, "");
    // rfind with position 0 can match only at the very start, so this demands that the error text
    // begins with the usage line. An expected text may be shorter than the real line: "Usage:
    // mcp-tavrin [OPTIONS]" also fits the one that continues with [SUBCOMMAND].
    EXPECT_EQ(parsed.err.rfind(c.usage, 0), 0u) << parsed.err;
    EXPECT_NE(parsed.err.find(": error: "), std::string::npos) << parsed.err;
    // Only a piece of the message is compared, usually the offending argument, so the wording
    // around it can change without touching the table.
    EXPECT_NE(parsed.err.find(c.reason), std::string::npos) << parsed.err;
  }
}

TEST(CliTest, TopLevelHelpListsOptionsAndSubcommandsInOrder) {
  const Parsed parsed = parse({"--help"});
  // Help leaves nothing to run, so there is no command although the exit code is 0.
  EXPECT_FALSE(parsed.outcome.command.has_value());
  EXPECT_EQ(parsed.outcome.exit_code, 0);
  EXPECT_EQ(parsed.err, "");
  const std::string& help = parsed.out;
  EXPECT_EQ(help.rfind("mcp-tavrin — the AI agent's hands on a 1C server.\n", 0), 0u) << help;
  EXPECT_NE(help.find("Usage: mcp-tavrin [OPTIONS] [SUBCOMMAND]"), std::string::npos);
  EXPECT_TRUE(has_help_line(help, "Path to tavrin.yaml (settings + stack_root)"));
  EXPECT_TRUE(has_help_line(help, "Override stack_root"));
  EXPECT_TRUE(has_help_line(help, "Print this build's version, platform and sha256, then exit"));

  // The order of this list is part of the test: the help has to show the subcommands in the same
  // order.
  const std::vector<std::pair<std::string, std::string>> subcommands = {
      {"install", "Bootstrap: provision an install profile (dry-run by default)"},
      {"start", "Start every installed server + the tavrin (for a session)"},
      {"connector", "Set the relay URL / token (no hand-editing of connector.config.json)"},
      {"autostart", "Boot entry for this stack (Task Scheduler / systemd)"},
      {"project", "Name (or rename) an installed stack's project — relay names + services"},
      {"transport", "Move an installed stack to another MCP transport (streamable-http | sse)"},
      {"access", "Print how to reach this stack's servers (relay URLs + direct)"},
      {"profile", "Credential profiles: enter a password on the server, not via the agent"},
      {"secrets-env", "Credentials for a running rowline, on its request (run by rowline, not by hand)"},
      {"update", "Update installed servers, or the tavrin binary (dry-run by default)"},
  };
  std::size_t previous = 0;
  for (const auto& [name, line] : subcommands) {
    SCOPED_TRACE(name);
    // The two spaces before the name and the one after it keep the search to entries of the list.
    // Without them, "profile" would already match inside the description of install.
    const std::size_t at = help.find("  " + name + " ");
    ASSERT_NE(at, std::string::npos);
    // Each name must be found further on than the one before it. Starting from 0 works for the
    // first name, because the help begins with the program's title and not with the list.
    EXPECT_GT(at, previous);
    previous = at;
    EXPECT_TRUE(has_help_line(help, line));
  }
}

TEST(CliTest, SubcommandHelpShowsItsOwnOptions) {
  struct HelpCase {
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  // Each text must be the end of a help line. So "Path to tavrin.yaml" demands the short
  // description used by subcommands, since the top-level one goes on with "(settings +
  // stack_root)". The long descriptions must also stay on one line: if the help wrapped them, they
  // would no longer be found.
  const std::vector<HelpCase> cases = {
      {{"install", "--help"},
       {"Bootstrap: provision an install profile (dry-run by default)", "Path to tavrin.yaml",
        "stack_root (required if no tavrin.yaml)", "Install profile: full | metadata | lite | live-db",
        "Add this to every stack port (8766+N, …) — a second project on the same host cannot reuse the "
        "first's ports",
        "Read the connector token from stdin (keeps it out of the process list and the shell history)"}},
      // Help wins over a missing required option.
      {{"project", "-h"},
       {"Project name, latin (empty string clears it)", "Also move the stack's ports (8766+N, …)"}},
      {{"transport", "--help"},
       {"streamable-http (survives a dropped tunnel) | sse (legacy) | stdio"}},
      {{"profile", "set", "--help"},
       {"Usage: mcp-tavrin profile set [OPTIONS]", "file | server infobase", "DBMS kind - for native backups",
        "Profile name, used as the 'profile' argument of every other tool",
        "Mark this as the working base: build/run/load tools then refuse to execute on it without "
        "confirm_production=true"}},
      {{"secrets-env", "--help"}, {"Whose credentials: rowline (the profiles its config uses)"}},
      {{"update", "--help"},
       {"Server to update; repeatable. Default: every installed one",
        "Update the tavrin's own binary from --base-url instead"}},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    const Parsed parsed = parse(c.args);
    EXPECT_FALSE(parsed.outcome.command.has_value());
    EXPECT_EQ(parsed.outcome.exit_code, 0);
    EXPECT_EQ(parsed.err, "");
    // A line that is not found is printed, and the loop goes on to the next, so one run shows
    // every missing text of a case.
    for (const std::string& line : c.lines) EXPECT_TRUE(has_help_line(parsed.out, line)) << line;
    EXPECT_EQ(parsed.out.find("Override stack_root"), std::string::npos);  // top-level only
  }
}

TEST(CliTest, HelpShowsValueNamesAndTheNegatedSwitch) {
  const std::string set_help = parse({"profile", "set", "--help"}).out;
  // The space after PROFILE makes it the complete value name and not the beginning of a longer
  // one.
  EXPECT_NE(set_help.find("--test-copy-of PROFILE "), std::string::npos);
  EXPECT_NE(set_help.find("--credentials-from PROFILE "), std::string::npos);
  // The newline directly after the names shows that the pair is printed as one entry and takes no
  // value.
  EXPECT_NE(set_help.find("  --production,--no-production\n"), std::string::npos) << set_help;
  EXPECT_NE(parse({"project", "--help"}).out.find("--set NAME REQUIRED"), std::string::npos);
  // For an option with a fixed set of choices, the help shows them in braces after the value name
  // and before REQUIRED.
  EXPECT_NE(parse({"transport", "--help"}).out.find("--set NAME:{streamable-http,sse,stdio} REQUIRED"),
            std::string::npos);
}

TEST(CliTest, ProfileHelpNamesTheSetSubcommand) {
  const std::string help = profile_help();
  EXPECT_EQ(help.rfind("Credential profiles: enter a password on the server, not via the agent\n", 0), 0u)
      << help;
  EXPECT_NE(help.find("Usage: mcp-tavrin profile"), std::string::npos);
  EXPECT_TRUE(has_help_line(help, "Create or update a profile; passwords are prompted for, never arguments"));
  // The text can be reached in two ways, by calling profile_help and by parsing --help, and both
  // must give the same.
  EXPECT_EQ(help, parse({"profile", "--help"}).out);
}

// `profile set` reads each field from the option of the field's name and each
// password from its stdin or ask switch: a field declared without its option
// would never reach the store from the command line.
TEST(CliTest, ProfileSetTakesAnOptionForEveryProfileField) {
  // Walks the real table of fields, so a field added there is tested without changing this test,
  // and fails here until the parser has an option for it.
  for (const auto& field : PROFILE_FIELDS) {
    std::string option = "--" + std::string(field.name);
    // Turns a field name into the option's spelling: a field named db_password gives
    // --db-password. The unchanged name stays in key, because the parsed options use underscores.
    std::replace(option.begin(), option.end(), '_', '-');
    const std::string key(field.name);
    SCOPED_TRACE(option);
    if (is_secret(field)) {
      // The table stores the name of the stdin switch as text of its own, so it has to be compared
      // with the spelling the parser accepts. The two could otherwise drift apart.
      EXPECT_EQ(field.password->stdin_flag, option + "-stdin");
      // Both switches are given together, so the parser must accept them side by side; choosing
      // between them is not its task.
      const Parsed parsed = parse({"profile", "set", "--name", "x", option + "-stdin", option + "-ask"});
      ASSERT_TRUE(parsed.outcome.command.has_value()) << parsed.err;
      EXPECT_TRUE(parsed.outcome.command->flag((key + "_stdin").c_str()));
      EXPECT_TRUE(parsed.outcome.command->flag((key + "_ask").c_str()));
      // A password has now been checked through its two switches, so the check below, which passes
      // a value as an argument, is skipped for it.
      continue;
    }
    // A value the options with a fixed set of choices (--kind, --dbms) accept.
    const std::string value = key == "dbms" ? "mssql" : "file";
    const Parsed parsed = parse({"profile", "set", "--name", "x", option, value});
    ASSERT_TRUE(parsed.outcome.command.has_value()) << parsed.err;
    // Reading the value back under the field's own name is the point of the test: an option stored
    // under another key would parse but not be found here.
    EXPECT_EQ(parsed.outcome.command->text(key.c_str()), value);
  }
}

TEST(CliTest, AccessorsReadOnlyValuesOfTheirType) {
  const Parsed parsed = parse({"install", "-p", "full", "--port-offset", "10", "--execute"});
  ASSERT_TRUE(parsed.outcome.command.has_value());
  const CommandLine& line = *parsed.outcome.command;
  EXPECT_EQ(line.text("profile"), "full");
  EXPECT_EQ(line.integer("port_offset"), 10);
  EXPECT_TRUE(line.flag("execute"));
  EXPECT_FALSE(line.flag("start"));
  // flag gives false both for a switch that was not typed and for one that was turned off; has
  // tells the two apart. start was not typed, so both are false here.
  EXPECT_FALSE(line.has("start"));
  // A value of another type is not converted: port_offset holds the number 10, so text gives
  // nullopt and not "10". A missing option gives nullopt as well, as project does below.
  EXPECT_EQ(line.text("port_offset"), std::nullopt);
  EXPECT_EQ(line.integer("profile"), std::nullopt);
  EXPECT_EQ(line.text("project"), std::nullopt);

  const Parsed off = parse({"profile", "set", "--name", "x", "--no-production"});
  ASSERT_TRUE(off.outcome.command.has_value());
  // --no-production stores production as false, so has is true while flag is false. Code that must
  // tell "turn it off" from "not mentioned" has to ask has first.
  EXPECT_TRUE(off.outcome.command->has("production"));
  EXPECT_FALSE(off.outcome.command->flag("production"));
}

}  // namespace
}  // namespace tavrin::app
