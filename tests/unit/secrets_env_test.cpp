#include "stack/secrets_env.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scoped_env.h"
#include "temp_dir.h"

#include "core/errors.h"
#include "runtime/runtime.h"
#include "install/version.h"
#include "secrets/fernet.h"

namespace tavrin::secrets_env {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;
using test_support::TempDir;

using test_support::write_file;

using test_support::read_file;

// rowline.config.json as the configure tool writes it, for the given aliases.
Json rowline_config(const std::vector<std::string>& aliases) {
  Json databases = Json::object();
  for (const auto& alias : aliases)
    databases[alias] = {{"type", "file"},
                        {"file", "/srv/" + alias},
                        {"user", "${" + env_key(alias, "USER") + "}"},
                        {"password", "${" + env_key(alias, "PASS") + "}"}};
  return {{"databases", databases}, {"default", aliases.empty() ? "" : aliases.front()}, {"limits", {{"max_rows", 100}}}};
}

TEST(SecretsEnvNames, EnvKeyTurnsTheProfileNameIntoAnUpperCaseSlug) {
  const struct {
    const char* profile;
    const char* suffix;
    const char* key;
  } cases[] = {
      {"tundrik", "USER", "TV_TUNDRIK_USER"},
      {"tundrik", "PASS", "TV_TUNDRIK_PASS"},
      {"tundrik main", "USER", "TV_TUNDRIK_MAIN_USER"},
      {"x.y", "PASS", "TV_X_Y_PASS"},
      {"a-b", "USER", "TV_A_B_USER"},
      {"a_b", "USER", "TV_A_B_USER"},
      {"--Base..2__", "PASS", "TV_BASE_2_PASS"},
      {"mixedCase9", "USER", "TV_MIXEDCASE9_USER"},
      // Letters of another alphabet add a digest of the whole name: without
      // it "Бухгалтерия" and "Зарплата" would both be TV__USER.
      {"База 1", "USER", "TV_1_21A1A66A_USER"},
      {"тундрик", "PASS", "TV_82972E78_PASS"},
      {"Бухгалтерия", "USER", "TV_613715D1_USER"},
      {"Зарплата", "USER", "TV_4BEBC78B_USER"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env_key(c.profile, c.suffix), c.key) << c.profile;
    EXPECT_TRUE(is_credential_name(env_key(c.profile, c.suffix))) << c.profile;
  }
}

TEST(SecretsEnvNames, ProfilesThatStillShareAVariableAreRefused) {
  EXPECT_NO_THROW(require_distinct_keys({"Бухгалтерия", "Зарплата", "demo", "demo"}));
  const struct {
    std::vector<std::string> profiles;
    const char* message;
  } cases[] = {
      {{"Prod", "base", "prod"},
       "profiles 'Prod' and 'prod' both map to the variables TV_PROD_USER and TV_PROD_PASS: rowline could not tell "
       "their logins apart. Rename one of them (set_profile, then delete_profile)"},
      {{"a-b", "a b"},
       "profiles 'a-b' and 'a b' both map to the variables TV_A_B_USER and TV_A_B_PASS: rowline could not tell "
       "their logins apart. Rename one of them (set_profile, then delete_profile)"},
  };
  for (const auto& c : cases) {
    try {
      require_distinct_keys(c.profiles);
      ADD_FAILURE() << c.message;
    } catch (const ValueError& refused) {
      EXPECT_EQ(std::string(refused.what()), c.message);
    }
  }
}

TEST(SecretsEnvNames, CredentialNamesAreTvSlugUserOrPass) {
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"TV_TUNDRIK_USER", true}, {"TV_BASE_2_PASS", true}, {"TV___USER", true},
      {"TV__USER", false},       {"TV_USER", false},       {"TV_X_TOKEN", false},
      {"TV_x_PASS", false},      {"XTV_A_PASS", false},    {"TV_A_PASSX", false},
      {"TV_A-B_PASS", false},    {"HOME", false},          {"TV_SECRETS_TOKEN", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_credential_name(c.name), c.accepted) << c.name;
}

TEST(SecretsEnvToken, NewTokensAreFortyThreeUrlSafeCharactersAndDiffer) {
  const auto first = new_token();
  const auto second = new_token();
  EXPECT_EQ(first.size(), 43u);
  EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
      << first;
  EXPECT_NE(first, second);
  ASSERT_TRUE(base64url_decode(first + "="));
  EXPECT_EQ(base64url_decode(first + "=")->size(), 32u);
}

TEST(SecretsEnvToken, DigestIsLowerCaseSha256OfTheUtf8Bytes) {
  EXPECT_EQ(token_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(token_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(token_digest("ключ"), "1de36a32af798da0c1ac9297603a320ed8fe567cf21c9177112a4ce914ebb8be");
}

TEST(SecretsEnvToken, ReadTokenTakesOneTrimmedLineOfAtMost4096Bytes) {
  const std::string long_line(5000, 'a');
  const struct {
    std::string input;
    std::string token;
  } cases[] = {
      {"tok\r\n", "tok"},
      {"  tok \t\nsecond line\n", "tok"},
      {"tok", "tok"},
      {"", ""},
      {long_line + "\n", std::string(4096, 'a')},
      {"t\xFFk\n", "t\xEF\xBF\xBDk"},  // an invalid byte becomes U+FFFD
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(read_token(in), c.token) << c.input.substr(0, 20);
  }
}

TEST(SecretsEnvPlaceholders, EachNameMapsToTheAliasesWhoseEntriesUseIt) {
  TempDir temp;
  const auto config = temp.path() / "rowline.config.json";
  // A byte-order mark, nesting, lists, a name used twice, and texts that only look like placeholders.
  write_file(config, "\xEF\xBB\xBF" R"({
    "databases": {
      "tundrik": {"user": "${TV_TUNDRIK_USER}", "password": "${TV_TUNDRIK_PASS}",
                  "extra": {"dsn": ["host=${DB_HOST};pw=${TV_TUNDRIK_PASS}"]}},
      "base-2": {"user": "${TV_BASE_2_USER}", "note": "${1BAD} ${ALSO-BAD} $PLAIN ${_ok9}", "n": 5},
      "": {"user": "${TV_EMPTY_USER}"}
    },
    "default": "tundrik",
    "limits": {"comment": "${TV_SHARED_PASS}${DB_HOST}", "open": "${UNCLOSED"}
  })");
  const Placeholders expected = {
      {"TV_TUNDRIK_USER", {"tundrik"}},
      {"TV_TUNDRIK_PASS", {"tundrik"}},
      {"DB_HOST", {"tundrik", ""}},
      {"TV_BASE_2_USER", {"base-2"}},
      {"_ok9", {"base-2"}},
      {"TV_EMPTY_USER", {""}},
      {"TV_SHARED_PASS", {""}},
  };
  EXPECT_EQ(placeholders(config), expected);
  EXPECT_EQ(referenced(config), (std::set<std::string>{"DB_HOST", "TV_BASE_2_USER", "TV_EMPTY_USER", "TV_SHARED_PASS",
                                                       "TV_TUNDRIK_PASS", "TV_TUNDRIK_USER", "_ok9"}));
}

TEST(SecretsEnvPlaceholders, UnreadableOrInvalidConfigurationFailsAndReferencesNothing) {
  TempDir temp;
  const auto missing = temp.path() / "missing.json";
  const auto not_json = temp.path() / "broken.json";
  write_file(not_json, "{\"databases\": ");
  EXPECT_THROW(placeholders(missing), fs::filesystem_error);
  EXPECT_THROW(placeholders(temp.path()), fs::filesystem_error);  // a directory
  EXPECT_THROW(placeholders(not_json), ValueError);
  EXPECT_TRUE(referenced(missing).empty());
  EXPECT_TRUE(referenced(not_json).empty());
}

TEST(SecretsEnvVersion, VersionComesFromTheProjectSectionOfPyproject) {
  const struct {
    std::string pyproject;
    std::optional<std::vector<int>> version;
    bool supported;
  } cases[] = {
      {"[project]\nname = \"rowline\"\nversion = \"0.5.0\"\n", std::vector<int>{0, 5, 0}, true},
      {"[project]\nversion=\"0.14.2\"\n", std::vector<int>{0, 14, 2}, true},
      {"\xEF\xBB\xBF[project]  \r\nversion =  \"1.0rc1.x.3\"\r\n", std::vector<int>{1, 0}, true},
      {"[project]\nversion = \"0.4.9\"\n", std::vector<int>{0, 4, 9}, false},
      {"[project]\nversion = \"0.5\"\n", std::vector<int>{0, 5}, false},  // shorter is older
      {"[project]\nversion = \"v1\"\n", std::nullopt, false},
      {"[tool.x]\nversion = \"9.9.9\"\n[project]\nname = \"r\"\n", std::nullopt, false},
      {"[project]\nname = \"r\"\n[tool.x]\nversion = \"9.9.9\"\n", std::nullopt, false},
      {" [project]\nversion = \"9.9.9\"\n", std::nullopt, false},
      {"[project]\n# version = \"9.9.9\"\nversions = \"9\"\nversion = '9.9.9'\nversion = \"0.6.1\"\n",
       std::vector<int>{0, 6, 1}, true},
  };
  for (const auto& c : cases) {
    TempDir temp;
    write_file(temp.path() / "pyproject.toml", c.pyproject);
    EXPECT_EQ(rowline_version(temp.path()), c.version) << c.pyproject;
    EXPECT_EQ(rowline_supports(temp.path()), c.supported) << c.pyproject;
  }
  TempDir empty;
  EXPECT_EQ(rowline_version(empty.path()), std::nullopt);
  EXPECT_FALSE(rowline_supports(empty.path()));
}

// A stack root of its own with an "env" store key and the runtime initialised on it.
class SecretsEnvStack : public ::testing::Test {
 public:  // the case tables arrange the stack through a reference to it
  void SetUp() override {
    env.set("MCP_TAVRIN_KEY", key);
    Settings settings;
    settings.stack_root = temp.path() / "stack root";
    settings.secret_backend = SecretBackend::env;
    owned = open_runtime(settings);
    runtime = owned.get();
  }

  const Layout& layout() const { return runtime->layout; }
  void store(const std::string& name, const Json& fields) const { runtime->secrets.set(name, fields); }
  void write_config(const Json& config) const { write_file(layout().rowline_config(), config.dump(2)); }
  fs::path start_record() const { return layout().etc_dir() / "rowline.start.json"; }
  void write_start_record(const Json& extra) const {
    Json record = {{"pid", 4242}, {"started_at", "2026-08-04T10:15:02+03:00"}, {"log_offset", 0}};
    record.update(extra);
    write_file(start_record(), record.dump(1));
  }
  void record_token() const { write_start_record({{"secrets_command", true}, {"secrets_token", token_digest(token)}}); }

  struct Outcome {
    int code;
    std::string out;
    std::string err;
  };
  Outcome exchange(std::string_view given) const {
    std::ostringstream out;
    std::ostringstream err;
    const int code = run(*runtime, given, out, err);
    return {code, out.str(), err.str()};
  }
  Json last_audit() const {
    const auto entries = runtime->audit.tail(1);
    return entries.empty() ? Json() : entries.back();
  }

  TempDir temp;
  ScopedEnv env;
  std::string key = Fernet::generate_key();
  std::string token = new_token();
  std::unique_ptr<Runtime> owned;
  const Runtime* runtime = nullptr;
};

TEST_F(SecretsEnvStack, CommandArgvPointsAtTheSettingsFileOrElseTheStackRoot) {
  const auto self = self_executable().string();
  const std::string root = layout().root().string();
  EXPECT_EQ(command_argv(*runtime),
            (std::vector<std::string>{self, "secrets-env", "--for", "rowline", "--stack-root", root}));
  // One element per flag, the value joined by "=", a path with blanks unquoted.
  EXPECT_EQ(command_flags(*runtime),
            (std::vector<std::string>{"--secrets-command=" + self, "--secrets-command-arg=secrets-env",
                                      "--secrets-command-arg=--for", "--secrets-command-arg=rowline",
                                      "--secrets-command-arg=--stack-root", "--secrets-command-arg=" + root}));

  // rowline runs the command with nothing else: a file that does not name
  // the stack root by itself needs the root beside it ("stack_root is
  // required" otherwise).
  write_file(layout().tavrin_yaml(), "secret_backend: env\n");
  const std::string yaml = layout().tavrin_yaml().string();
  EXPECT_EQ(command_argv(*runtime), (std::vector<std::string>{self, "secrets-env", "--for", "rowline", "--config", yaml,
                                                              "--stack-root", root}));
  write_file(layout().tavrin_yaml(), fmt::format("stack_root: '{}'\nsecret_backend: env\n", root));
  EXPECT_EQ(command_argv(*runtime), (std::vector<std::string>{self, "secrets-env", "--for", "rowline", "--config", yaml}));
  EXPECT_EQ(command_flags(*runtime).back(), "--secrets-command-arg=" + yaml);
}

TEST_F(SecretsEnvStack, CredentialsForSelectsStoredProfilesByEitherVariableName) {
  store("zeta", {{"kind", "file"}, {"ib_user", "zu"}, {"ib_password", "zp"}, {"db_password", "not this one"}});
  store("alpha", {{"kind", "server"}, {"ib_user", "au"}});
  store("unused", {{"ib_user", "uu"}, {"ib_password", "up"}});
  store("numeric", {{"ib_user", 42}});
  const auto selected =
      credentials_for(*runtime, {"TV_ZETA_PASS", "TV_ALPHA_USER", "TV_NUMERIC_USER", "TV_ABSENT_USER"});
  const std::map<std::string, Credentials> expected = {
      {"alpha", {"au", ""}}, {"numeric", {"42", ""}}, {"zeta", {"zu", "zp"}}};
  EXPECT_EQ(selected, expected);

  env.set("MCP_TAVRIN_KEY", Fernet::generate_key());
  Settings other = runtime->settings;
  owned = open_runtime(other);
  runtime = owned.get();
  EXPECT_THROW(credentials_for(*runtime, {"TV_ZETA_PASS"}), SecretStoreError);
}

// Two databases named in Cyrillic: each one's variables select its own
// login only, never the other's.
TEST_F(SecretsEnvStack, CyrillicProfilesHandOverOnlyTheirOwnCredentials) {
  store("Бухгалтерия", {{"kind", "file"}, {"ib_user", "buh"}, {"ib_password", "buh-pass"}});
  store("Зарплата", {{"kind", "file"}, {"ib_user", "zp"}, {"ib_password", "zp-pass"}});
  const std::map<std::string, Credentials> buh = {{"Бухгалтерия", {"buh", "buh-pass"}}};
  EXPECT_EQ(credentials_for(*runtime, {env_key("Бухгалтерия", "USER"), env_key("Бухгалтерия", "PASS")}), buh);
  const std::map<std::string, Credentials> zp = {{"Зарплата", {"zp", "zp-pass"}}};
  EXPECT_EQ(credentials_for(*runtime, {env_key("Зарплата", "PASS")}), zp);
}

TEST_F(SecretsEnvStack, PresentProfilesAreWrittenAndMissingOnesNamed) {
  store("tundrik", {{"kind", "file"}, {"ib_user", "Администратор"}, {"ib_password", "p@ss = word"}});
  store("spare", {{"ib_user", "spare"}, {"ib_password", "spare-secret"}});
  write_config(rowline_config({"tundrik", "base-2"}));
  record_token();

  const auto result = exchange(token);
  EXPECT_EQ(result.code, EXIT_OK);
  EXPECT_EQ(result.out, "TV_TUNDRIK_PASS=p@ss = word\nTV_TUNDRIK_USER=Администратор\n");
  EXPECT_EQ(result.err, "profiles referenced by rowline.config.json but not in the secret store: base-2\n");

  const Json audit = last_audit();
  EXPECT_EQ(audit["tool"], "secrets_env");
  EXPECT_EQ(audit["status"], "ok");
  EXPECT_EQ(audit["args"].dump(),
            R"({"for":"rowline","names":["TV_TUNDRIK_PASS","TV_TUNDRIK_USER"],"missing":["base-2"]})");
  EXPECT_EQ(read_file(layout().audit_log()).find("p@ss"), std::string::npos);
}

TEST_F(SecretsEnvStack, UnsetPasswordIsAnEmptyLineAndOnlyReferencedSuffixesAreWritten) {
  store("x.y", {{"kind", "file"}, {"ib_user", "reader"}});
  store("only-user", {{"ib_user", "ou"}, {"ib_password", "never-asked"}});
  Json config = rowline_config({"x.y"});
  config["databases"]["only-user"] = {{"user", "${TV_ONLY_USER_USER}"}, {"password", "fixed"}};
  write_config(config);
  record_token();

  const auto result = exchange(token);
  EXPECT_EQ(result.code, EXIT_OK);
  EXPECT_EQ(result.out, "TV_ONLY_USER_USER=ou\nTV_X_Y_PASS=\nTV_X_Y_USER=reader\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(SecretsEnvStack, TokenIsCheckedBeforeAnythingElseIsRead) {
  store("tundrik", {{"ib_user", "u"}, {"ib_password", "secret-pass"}});
  const std::string no_record = fmt::format(
      "no record of a rowline started by this tavrin with a start token ({})\n", start_record().string());
  // No configuration anywhere: had it been read, the code would be 5.
  const struct {
    std::optional<Json> record;
    std::string given;
    std::string reason;
  } cases[] = {
      {std::nullopt, "", no_record},
      {Json{{"secrets_command", false}}, token, no_record},
      {Json{{"secrets_token", ""}}, "", no_record},
      {Json{{"secrets_token", 7}}, token, no_record},
      {Json{{"secrets_token", token_digest(token)}}, token + "x", "the start token does not match the running rowline's\n"},
      {Json{{"secrets_token", token_digest(token).substr(1)}}, token, "the start token does not match the running rowline's\n"},
  };
  for (const auto& c : cases) {
    fs::remove(start_record());
    if (c.record) write_start_record(*c.record);
    const auto result = exchange(c.given);
    EXPECT_EQ(result.code, EXIT_TOKEN) << c.record.value_or(nullptr).dump();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.reason);
  }
  write_file(start_record(), "not json");
  EXPECT_EQ(exchange(token).err, no_record);

  const Json audit = last_audit();
  EXPECT_EQ(audit["status"], "error");
  EXPECT_EQ(audit["args"].dump(), R"({"for":"rowline","code":6})");
}

TEST_F(SecretsEnvStack, RefusalsCarryTheirCodeAndOneReasonLine) {
  record_token();
  const std::string config = layout().rowline_config().string();
  struct Case {
    const char* what;
    std::function<void(const SecretsEnvStack&)> arrange;
    int code;
    std::string reason;
  };
  const Case cases[] = {
      {"missing configuration", [](const SecretsEnvStack&) {}, EXIT_CONFIG,
       "cannot read " + config + ": FileSystemError\n"},
      {"configuration that is not JSON",
       [](const SecretsEnvStack& s) { write_file(s.layout().rowline_config(), "{oops"); }, EXIT_CONFIG,
       "cannot read " + config + ": ValueError\n"},
      {"login with a line feed",
       [](const SecretsEnvStack& s) {
         s.store("lf", {{"ib_user", "first\nsecond"}});
         s.write_config(rowline_config({"lf"}));
       },
       EXIT_VALUE, "profile 'lf': user contains a line break or NUL and cannot be passed as one line\n"},
      {"password with a carriage return",
       [](const SecretsEnvStack& s) {
         s.store("cr", {{"ib_user", "u"}, {"ib_password", "pass\rword"}});
         s.write_config(rowline_config({"cr"}));
       },
       EXIT_VALUE, "profile 'cr': pass contains a line break or NUL and cannot be passed as one line\n"},
      {"password with NUL",
       [](const SecretsEnvStack& s) {
         s.store("nul", {{"ib_user", "u"}, {"ib_password", std::string("pass\0word", 9)}});
         s.write_config(rowline_config({"nul"}));
       },
       EXIT_VALUE, "profile 'nul': pass contains a line break or NUL and cannot be passed as one line\n"},
      {"two profiles, one password name",
       [](const SecretsEnvStack& s) {
         s.store("a-b", {{"ib_user", "same"}, {"ib_password", "first-pass"}});
         s.store("a_b", {{"ib_user", "same"}, {"ib_password", "second-pass"}});
         s.write_config(rowline_config({"a-b", "a_b"}));
       },
       EXIT_UNEXPECTED, "profiles 'a-b' and 'a_b' both map to TV_A_B_PASS; rename one of them\n"},
      {"two profiles, one login name",
       [](const SecretsEnvStack& s) {
         s.store("a-b", {{"ib_user", "first"}, {"ib_password", "same-pass"}});
         s.store("a_b", {{"ib_user", "second"}, {"ib_password", "same-pass"}});
         s.write_config(rowline_config({"a-b", "a_b"}));
       },
       EXIT_UNEXPECTED, "profiles 'a-b' and 'a_b' both map to TV_A_B_USER; rename one of them\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(layout().rowline_config());
    fs::remove(layout().secrets_file());
    c.arrange(*this);
    const auto result = exchange(token);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.reason);
    EXPECT_EQ(last_audit()["args"]["code"], c.code);
  }
  const std::string audit = read_file(layout().audit_log());
  for (const char* value : {"first\nsecond", "first-pass", "second-pass", "same-pass"})
    EXPECT_EQ(audit.find(value), std::string::npos) << value;
}

TEST_F(SecretsEnvStack, SameValueFromTwoProfilesIsNoConflict) {
  store("a-b", {{"ib_user", "same"}, {"ib_password", "same-pass"}});
  store("a_b", {{"ib_user", "same"}, {"ib_password", "same-pass"}});
  write_config(rowline_config({"a-b", "a_b"}));
  record_token();
  const auto result = exchange(token);
  EXPECT_EQ(result.code, EXIT_OK);
  EXPECT_EQ(result.out, "TV_A_B_PASS=same-pass\nTV_A_B_USER=same\n");
}

TEST_F(SecretsEnvStack, StoreThatCannotBeOpenedGivesTheFirstLineOfItsMessage) {
  store("tundrik", {{"ib_user", "u"}});
  write_config(rowline_config({"tundrik"}));
  record_token();
  env.set("MCP_TAVRIN_KEY", Fernet::generate_key());
  Settings settings = runtime->settings;
  owned = open_runtime(settings);
  runtime = owned.get();

  const auto result = exchange(token);
  EXPECT_EQ(result.code, EXIT_STORE);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("cannot decrypt " + layout().secrets_file().string())) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
}

TEST_F(SecretsEnvStack, ReasonLineIsMaskedWithKnownSecrets) {
  // An alias that happens to equal a stored password is still never shown.
  store("holder", {{"ib_user", "u"}, {"ib_password", "hunter22"}});
  write_config(rowline_config({"hunter22"}));
  record_token();
  const auto result = exchange(token);
  EXPECT_EQ(result.code, EXIT_OK);
  EXPECT_EQ(result.err, "profiles referenced by rowline.config.json but not in the secret store: ***masked***\n");
}

TEST_F(SecretsEnvStack, CommandLoadsSettingsReadsTheTokenAndRuns) {
  store("tundrik", {{"ib_user", "u"}, {"ib_password", "pw"}});
  write_config(rowline_config({"tundrik"}));
  record_token();
  write_file(layout().tavrin_yaml(), "secret_backend: env\n");

  std::istringstream in(token + "\r\n");
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(command(std::nullopt, layout().root().string(), in, out, err), EXIT_OK);
  EXPECT_EQ(out.str(), "TV_TUNDRIK_PASS=pw\nTV_TUNDRIK_USER=u\n");
  EXPECT_EQ(err.str(), "");

  std::istringstream unread(token + "\n");
  std::ostringstream nothing;
  std::ostringstream reason;
  EXPECT_EQ(command(std::nullopt, std::nullopt, unread, nothing, reason), EXIT_UNEXPECTED);
  EXPECT_EQ(nothing.str(), "");
  EXPECT_EQ(reason.str(),
            "cannot load the tavrin settings: ValueError: stack_root is required — set it in tavrin.yaml or pass"
            " --stack-root\n");
  EXPECT_EQ(unread.tellg(), 0);  // nothing was read from standard input
}

}  // namespace
}  // namespace tavrin::secrets_env
