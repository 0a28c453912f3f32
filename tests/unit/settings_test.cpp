/*
 * Checks how settings are put together from a YAML file, command line overrides and defaults. Most
 * of it is one table of load cases: each gets its own directory, has its files written there,
 * calls load_settings and then compares either the resulting fields or the error's kind and text.
 * Smaller tests cover the truth of shell_enabled, the lookup of a stack's own file, the expansion
 * of "~" and variables, and relative paths. HOME and the current directory are state of the whole
 * process, so they are set before the call that reads them.
 */
#include "core/settings.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scoped_env.h"
#include "temp_dir.h"

#include "core/errors.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;

// A fresh directory under the system's temporary place, removed afterwards.
using test_support::TempDir;

using test_support::ScopedEnv;

using test_support::write_file;

// Fills in the case's directory, which is known only when the case runs. The search starts again
// from the beginning after each replacement, so the directory's own path must not contain the
// marker or the loop would not end.
std::string with_dir(std::string text, const fs::path& dir) {
  const std::string marker = "{dir}";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker))
    text.replace(at, marker.size(), dir.string());
  return text;
}

// One load: where its settings file lies, which overrides it gets, and either
// what the settings must hold or the error kind and exact message it must fail with.
struct LoadCase {
  const char* name;
  // An empty string still creates the file, with nothing in it; nullopt creates none and leaves
  // config unset.
  std::optional<std::string> config_text = std::nullopt;  // {dir}/tavrin.yaml, passed as config
  // Takes effect only if no config is passed, because the loader looks for the stack's own file
  // just in that case.
  std::optional<std::string> own_text = std::nullopt;     // {dir}/stack/etc/tavrin.yaml
  // Names a path that is never created. The loader then falls back to defaults and does not turn
  // to the stack's own file: the port is 8772, not the 1111 written there.
  bool missing_config = false;                            // config names {dir}/missing.yaml
  // nullopt passes no override, so the root has to come from the file. An empty string is passed
  // on, and the load then fails as if no root had been given.
  std::optional<std::string> stack_root = "{dir}/stack";  // the --stack-root override
  // Further overrides. A stack_root set in here would be overwritten by the field above unless
  // that is nullopt.
  SettingsOverrides extra = {};
  // Needed in each case that expects success: calling an empty std::function throws
  // std::bad_function_call.
  std::function<void(const Settings&, const fs::path& dir)> check = nullptr;
  std::string error_kind = {};
  // Doubles as the switch between the two outcomes: empty means that the load must succeed. It may
  // contain {dir}, which is filled in before the comparison.
  std::string error = {};
};

TEST(SettingsTest, LoadsNormalisesAndRejectsAsDocumented) {
  TempDir temp;
  const fs::path home = temp.path() / "home";
  const fs::path stacks = temp.path() / "stacks";
  fs::create_directories(home);
  fs::create_directories(stacks);
  fs::create_directories(temp.path() / "real");
  // Lets a case go through a link: "{dir}/../link/x/../s" climbs from the case's directory to the
  // shared one, follows link to real, folds "x/.." although x does not exist, and ends at real/s.
  fs::create_directory_symlink(temp.path() / "real", temp.path() / "link");
  ScopedEnv home_env;
  home_env.set("HOME", home.string());
  ScopedEnv stacks_env;
  // Read through "${STACKS}" and "$STACKS" in the cases below, so it has to be set before the loop
  // starts.
  stacks_env.set("STACKS", stacks.string());

  // Builds a check for the many cases in which the port alone tells which source won. The number
  // is captured by value, as the returned function outlives this call.
  const auto port_is = [](int port) {
    return [port](const Settings& s, const fs::path&) { EXPECT_EQ(s.port, port); };
  };

  // The initialisers must follow the order of the fields in LoadCase, as C++ requires. Offsets in
  // the error texts count bytes from 0 with the byte-order mark included: 3 for the mark and 6 for
  // "host: " put 0xC0 at 9. Line numbers count from 1, comments and blank lines included. The
  // control byte case also repeats a key, yet expects the control byte error, so that check comes
  // first. A repeated port is an error even when an override would replace it.
  const LoadCase cases[] = {
      {.name = "empty file gives every default",
       .config_text = "",
       .check =
           [](const Settings& s, const fs::path& dir) {
             // The stack directory does not exist in this case; weakly_canonical resolves the part
             // that does and keeps the rest, where canonical would fail.
             EXPECT_EQ(s.stack_root, fs::weakly_canonical(dir / "stack"));
             EXPECT_EQ(s.project, "");
             EXPECT_EQ(s.host, "127.0.0.1");
             // Other cases rely on this default as the sign that no port was read from a file.
             EXPECT_EQ(s.port, 8772);
             EXPECT_EQ(s.port_offset, 0);
             EXPECT_EQ(s.base_url, "");
             EXPECT_EQ(s.bind_host, "");
             EXPECT_EQ(s.transport, Transport::streamable_http);
             EXPECT_EQ(s.relay_name, "tavrin");
             EXPECT_EQ(s.secret_backend, SecretBackend::automatic);
             EXPECT_EQ(s.test_runner, "vanessa");
             EXPECT_EQ(s.log_level, "INFO");
             EXPECT_TRUE(s.shell_enabled);
             EXPECT_TRUE(s.shell_allowlist.empty());
             EXPECT_EQ(s.python_path, "");
             EXPECT_EQ(s.network_access, NetworkAccess::token);
           }},
      {.name = "comments only count as an empty mapping",
       .config_text = "# nothing set yet\n",
       .check = port_is(8772)},
      {.name = "top level list",
       .config_text = "- a\n- b\n",
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: top level must be a mapping"},
      {.name = "top level scalar",
       .config_text = "just text\n",
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: top level must be a mapping"},
      {.name = "transport upper case",
       .config_text = "transport: SSE\n",
       .check = [](const Settings& s, const fs::path&) { EXPECT_EQ(s.transport, Transport::sse); }},
      {.name = "transport unknown",
       .config_text = "transport: http\n",
       .error_kind = "ValueError",
       .error = "transport must be one of ['sse', 'stdio', 'streamable-http']"},
      {.name = "transport override beats the file",
       .config_text = "transport: sse\n",
       .extra = {.transport = "STDIO"},
       .check = [](const Settings& s, const fs::path&) { EXPECT_EQ(s.transport, Transport::stdio); }},
      {.name = "secret backend upper case",
       .config_text = "secret_backend: KEYRING\n",
       .check = [](const Settings& s,
                   const fs::path&) { EXPECT_EQ(s.secret_backend, SecretBackend::keyring); }},
      {.name = "secret backend unknown",
       .config_text = "secret_backend: vault\n",
       .error_kind = "ValueError",
       .error = "secret_backend must be one of ['auto', 'env', 'keyring']"},
      {.name = "network access opted out, in any letter case",
       .config_text = "network_access: Open\n",
       .check = [](const Settings& s,
                   const fs::path&) { EXPECT_EQ(s.network_access, NetworkAccess::open); }},
      {.name = "a launcher in the shell allowlist without the marker",
       .config_text = "shell_allowlist: [git, python3]\n",
       .error_kind = "ValueError",
       .error = "shell_allowlist entry 'python3' is an interpreter: allowing it allows every program on the host; "
                "write it as 'launcher:python3' to accept that"},
      {.name = "a launcher accepted with the marker, the output limit set",
       .config_text = "shell_allowlist: [git, 'launcher:python3']\nshell_output_limit_mb: 16\n",
       .check = [](const Settings& s, const fs::path&) {
         // The marker stays in the stored entry; it is not stripped once it has been accepted.
         EXPECT_EQ(s.shell_allowlist, (std::vector<std::string>{"git", "launcher:python3"}));
         EXPECT_EQ(s.shell_output_limit_mb, 16);
       }},
      {.name = "shell output limit not positive",
       .config_text = "shell_output_limit_mb: 0\n",
       .error_kind = "ValueError",
       .error = "shell_output_limit_mb must be a positive number of MiB, got 0"},
      {.name = "network access unknown",
       .config_text = "network_access: none\n",
       .error_kind = "ValueError",
       .error = "network_access must be one of ['open', 'token']"},
      {.name = "missing config wins over the stack's own file",
       .own_text = "port: 1111\n",
       .missing_config = true,
       .check = port_is(8772)},
      {.name = "stack's own file without config",
       .own_text = "port: 1111\n",
       .check = port_is(1111)},
      {.name = "stack root from the file alone",
       .config_text = "stack_root: {dir}/from-file\n",
       .stack_root = std::nullopt,
       .check =
           [](const Settings& s, const fs::path& dir) {
             // The file's text goes through with_dir too, so the root it names lies in the case's
             // own directory.
             EXPECT_EQ(s.stack_root, dir / "from-file");
           }},
      {.name = "no stack root anywhere",
       .config_text = "port: 1\n",
       .stack_root = std::nullopt,
       .error_kind = "ValueError",
       .error = "stack_root is required — set it in tavrin.yaml or pass --stack-root"},
      {.name = "empty stack root override",
       .stack_root = "",
       .error_kind = "ValueError",
       .error = "stack_root is required — set it in tavrin.yaml or pass --stack-root"},
      {.name = "home directory",
       .stack_root = "~/stack",
       .check = [home](const Settings& s,
                       const fs::path&) { EXPECT_EQ(s.stack_root, home / "stack"); }},
      {.name = "braced variable",
       .stack_root = "${STACKS}/a",
       .check = [stacks](const Settings& s,
                         const fs::path&) { EXPECT_EQ(s.stack_root, stacks / "a"); }},
      {.name = "bare variable and a trailing slash",
       .stack_root = "$STACKS/a/",
       .check = [stacks](const Settings& s,
                         const fs::path&) { EXPECT_EQ(s.stack_root, stacks / "a"); }},
      {.name = "symbolic link resolved, dot-dot folded",
       .stack_root = "{dir}/../link/x/../s",
       .check = [&temp](const Settings& s,
                        const fs::path&) { EXPECT_EQ(s.stack_root, temp.path() / "real" / "s"); }},
      {.name = "base url trailing slashes",
       .config_text = "base_url: https://releases.example/tavrin///\n",
       .check = [](const Settings& s,
                   const fs::path&) { EXPECT_EQ(s.base_url, "https://releases.example/tavrin"); }},
      {.name = "port offset without a value",
       .config_text = "port_offset:\n",
       .check = [](const Settings& s, const fs::path&) { EXPECT_EQ(s.port_offset, 0); }},
      {.name = "port offset as quoted text",
       .config_text = "port_offset: ' 10 '\n",
       .check = [](const Settings& s, const fs::path&) { EXPECT_EQ(s.port_offset, 10); }},
      {.name = "port offset not a number",
       .config_text = "port_offset: ten\n",
       .error_kind = "ValueError",
       .error = "port_offset must be an integer, got 'ten'"},
      {.name = "port not a number",
       .config_text = "port: abc\n",
       .error_kind = "ValueError",
       .error = "port must be an integer, got 'abc'"},
      {.name = "port with a fraction",
       .config_text = "port: 8772.5\n",
       .error_kind = "ValueError",
       .error = "port must be an integer, got '8772.5'"},
      {.name = "port as quoted text", .config_text = "port: \"9000\"\n", .check = port_is(9000)},
      {.name = "project slug",
       .config_text = "project: Tundrik Main\n",
       .check = [](const Settings& s, const fs::path&) { EXPECT_EQ(s.project, "tundrik-main"); }},
      {.name = "project in Cyrillic only",
       .extra = {.project = "Тундрик"},
       .error_kind = "ProjectNameError",
       .error = "project name 'Тундрик' has no latin letters or digits — the name becomes part "
                "of the relay URL (https://<relay>/<project>-rowline/sse), so it must be "
                "written in latin, e.g. 'tundrik'"},
      {.name = "command line over file over default",
       .config_text = "port: 9000\nhost: 0.0.0.0\n",
       .extra = {.port = 9100},
       .check =
           [](const Settings& s, const fs::path&) {
             EXPECT_EQ(s.port, 9100);
             EXPECT_EQ(s.host, "0.0.0.0");
             EXPECT_EQ(s.relay_name, "tavrin");
           }},
      {.name = "null host, relay name and test runner keep their defaults",
       .config_text = "host:\nrelay_name: ~\ntest_runner: null\nbind_host:\n",
       .check =
           [](const Settings& s, const fs::path&) {
             // A key with no value, "~" and "null" are all YAML's null, and each is treated as if
             // the key were absent rather than as empty text or the word itself.
             EXPECT_EQ(s.host, "127.0.0.1");
             EXPECT_EQ(s.relay_name, "tavrin");
             EXPECT_EQ(s.test_runner, "vanessa");
             EXPECT_EQ(s.bind_host, "");
           }},
      {.name = "case of test runner and log level, list, unknown key",
       .config_text = "test_runner: Vanessa-ADD\nlog_level: debug\nshell_allowlist: [git, ls]\n"
                      "colour: blue\n",
       .check =
           [](const Settings& s, const fs::path&) {
             // The two names are folded in opposite directions, the test runner to lower case and
             // the log level to upper case. The unknown key "colour" is ignored without an error.
             EXPECT_EQ(s.test_runner, "vanessa-add");
             EXPECT_EQ(s.log_level, "DEBUG");
             EXPECT_EQ(s.shell_allowlist, (std::vector<std::string>{"git", "ls"}));
           }},
      {.name = "byte-order mark skipped",
       .config_text = "\xEF\xBB\xBFport: 9001\n",
       .check = port_is(9001)},
      {.name = "bytes that are not UTF-8",
       .config_text = "host: caf\xE9\n",
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: not valid UTF-8 (byte 0xE9 at offset 9)"},
      {.name = "overlong UTF-8 form",
       .config_text = "\xEF\xBB\xBFhost: \xC0\xAF\n",
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: not valid UTF-8 (byte 0xC0 at offset 9)"},
      // The YAML library reads a text with a NUL early in it as empty: the
      // keys after it would be dropped without a word.
      {.name = "a control byte",
       .config_text = std::string("\n\0#\nport: 9001\nport: 9100\n", 26),
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: not a text file (control byte 0x00 at offset 1)"},
      {.name = "malformed YAML",
       .config_text = "host: [127.0.0.1\nport: 1\n",
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: malformed YAML"},
      {.name = "a key given twice",
       .config_text = "# operator's settings\nport: 9001\nhost: 127.0.0.1\n\nport: 9100\n",
       .extra = {.port = 9200},
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: key 'port' is given twice (lines 2 and 5)"},
      {.name = "a key given twice, once quoted",
       .config_text = "stack_root: /srv/a\ntransport: sse\n'stack_root': /srv/b\n",
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: key 'stack_root' is given twice (lines 1 and 3)"},
      {.name = "two documents",
       .config_text = "port: 1\n---\nport: 2\n",
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: malformed YAML"},
      // The YAML library's loader of several documents never returns for it.
      {.name = "a stray comma before the first key",
       .config_text = ",stack_root: /s\n",
       .error_kind = "SettingsFileError",
       .error = "{dir}/tavrin.yaml: malformed YAML"},
  };

  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case keeps the files of one from being found by the next.
    const fs::path dir = temp.path() / ("case" + std::to_string(index++));
    fs::create_directories(dir);

    // Stays nullopt unless the case asks for a config, and that is what sends the loader to the
    // stack's own file.
    std::optional<fs::path> config;
    if (c.config_text) {
      config = dir / "tavrin.yaml";
      write_file(*config, with_dir(*c.config_text, dir));
    }
    if (c.missing_config) config = dir / "missing.yaml";
    // This is where the default "{dir}/stack" override makes the loader look.
    if (c.own_text) write_file(dir / "stack" / "etc" / "tavrin.yaml", *c.own_text);

    // A copy, because the table is const and the root can only be completed once dir is known.
    SettingsOverrides overrides = c.extra;
    if (c.stack_root) overrides.stack_root = with_dir(*c.stack_root, dir);

    try {
      const Settings settings = load_settings(config, overrides);
      // The load went through although an error was expected; the remaining cases still run.
      if (!c.error.empty()) {
        ADD_FAILURE() << "expected " << c.error_kind << ": " << with_dir(c.error, dir);
        continue;
      }
      // Failed expectations in here are reported with the case's name through SCOPED_TRACE.
      c.check(settings, dir);
    } catch (const TavrinError& e) {
      // The opposite mismatch: an error where success was expected. Exceptions that do not derive
      // from TavrinError are not caught here and end the whole test.
      if (c.error.empty()) {
        ADD_FAILURE() << "unexpected " << e.kind() << ": " << e.what();
        continue;
      }
      // The kind is compared as well as the text, so an error of another type with the same
      // wording does not pass.
      EXPECT_EQ(e.kind(), c.error_kind);
      // A parser's own wording follows the fixed beginning; the rest is exact.
      if (c.error.ends_with("malformed YAML"))
        EXPECT_THAT(e.what(), StartsWith(with_dir(c.error, dir)));
      else
        EXPECT_EQ(e.what(), with_dir(c.error, dir));
    }
  }
}

// The value is judged by its YAML type first. A plain no is a boolean and false, while 'no' in
// quotes is non-empty text and therefore true. Zero, empty text, an empty list and null are false.
// Null does not fall back to the default here, which is true, unlike the null host in the table
// above.
TEST(SettingsTest, ShellEnabledFollowsTheTruthOfTheYamlValue) {
  struct Truth {
    const char* yaml;
    bool enabled;
  };
  const Truth truths[] = {
      {"true", true},     {"yes", true},     {"On", true},      {"1", true},
      {"'no'", true},     {"[git]", true},   {"text", true},    {"false", false},
      {"no", false},      {"OFF", false},    {"0", false},      {"0.0", false},
      {"''", false},      {"~", false},      {"", false},       {"[]", false},
  };
  TempDir temp;
  const fs::path config = temp.path() / "tavrin.yaml";
  for (const auto& truth : truths) {
    SCOPED_TRACE(truth.yaml);
    write_file(config, std::string("shell_enabled: ") + truth.yaml + "\n");
    // The file holds only shell_enabled, so the required stack root comes as an override.
    const auto settings = load_settings(config, {.stack_root = temp.path().string()});
    EXPECT_EQ(settings.shell_enabled, truth.enabled);
  }
}

TEST(SettingsTest, StackSettingsFileIsTheStacksOwnFileWhenItExists) {
  TempDir temp;
  ScopedEnv home_env;
  home_env.set("HOME", temp.path().string());
  // The directory is there but the file is not yet, which gives nullopt rather than a path to
  // something absent.
  EXPECT_EQ(stack_settings_file("~/stack"), std::nullopt);
  write_file(temp.path() / "stack" / "etc" / "tavrin.yaml", "port: 1\n");
  EXPECT_EQ(stack_settings_file("~/stack"), temp.path() / "stack" / "etc" / "tavrin.yaml");
  // An empty root means no stack, so no file is looked up, although one exists under HOME by now.
  EXPECT_EQ(stack_settings_file(""), std::nullopt);
}

TEST(SettingsTest, ExpansionLeavesWhatIsNoReferenceAsWritten) {
  ScopedEnv home_env;
  // The trailing slash is deliberate input: "~" must give "/home/op" and "~/s" must not give
  // "/home/op//s".
  home_env.set("HOME", "/home/op/");
  ScopedEnv set_env;
  set_env.set("TAVRIN_TEST_SET", "v");
  // Removed explicitly, since the surrounding environment could hold it. A reference to an unset
  // variable stays as written instead of becoming empty text.
  set_env.unset("TAVRIN_TEST_UNSET");
  struct Expansion {
    const char* given;
    const char* expected;
  };
  const Expansion expansions[] = {
      {"~", "/home/op"},
      {"~/s", "/home/op/s"},
      {"~op/s", "~op/s"},
      {"a/~/b", "a/~/b"},
      {"$TAVRIN_TEST_SET/${TAVRIN_TEST_SET}x", "v/vx"},
      {"$TAVRIN_TEST_UNSET/${TAVRIN_TEST_UNSET}", "$TAVRIN_TEST_UNSET/${TAVRIN_TEST_UNSET}"},
      {"cost $ 5 ${ ${}", "cost $ 5 ${ ${}"},
      {"%TAVRIN_TEST_SET%", "%TAVRIN_TEST_SET%"},  // a Windows form only
  };
  // "~" counts only at the very start and only alone or before a slash, so "~op/s" and "a/~/b"
  // stay unchanged. A "$" with no name after it, an unclosed "${" and an empty "${}" are ordinary
  // text.
  for (const auto& e : expansions) EXPECT_EQ(expand_user_and_vars(e.given), e.expected) << e.given;
}

TEST(SettingsTest, RelativeStackRootIsMadeAbsoluteAgainstTheCurrentDirectory) {
  TempDir temp;
  const fs::path before = fs::current_path();
  // The relative root is resolved against this directory during the load. Neither rel nor
  // rel/stack exists, so the path is made absolute without needing them.
  fs::current_path(temp.path());
  const auto settings = load_settings(std::nullopt, {.stack_root = "rel/stack"});
  // Put back before the comparison and before the temporary directory is removed, so that later
  // tests do not run from a directory that is gone.
  fs::current_path(before);
  EXPECT_EQ(settings.stack_root, temp.path() / "rel" / "stack");
}

}  // namespace
}  // namespace tavrin
