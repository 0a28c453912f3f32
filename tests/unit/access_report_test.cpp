/*
 * Checks the access report in two halves: render is fed hand-written JSON and its operator text
 * compared, while report runs against a stack root in a temporary directory. The second half opens
 * a runtime first, then lays out server directories and config files through its layout, and only
 * then asks for the report. Loopback HTTP listeners play onec, with the port offset chosen so that
 * onec's port lands on the listener. Across both halves a key that is absent means something
 * different from one that is false.
 */
#include "stack/access_report.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "loopback_http.h"
#include "proc/process.h"
#include "runtime/runtime.h"
#include "scoped_env.h"
#include "secrets/fernet.h"
#include "sources/onec_configs.h"
#include "temp_dir.h"

namespace tavrin::stack::access_report {
namespace {

namespace fs = std::filesystem;
using test_support::http_answer;
using test_support::LoopbackHttp;

TEST(RelayBase, TheTunnelUrlGivesThePublicBase) {
  const struct {
    const char* relay_url;
    const char* base;
  } cases[] = {
      {"wss://relay.example/tunnel", "https://relay.example"},
      {"  wss://relay.example/tunnel/ \n", "https://relay.example"},
      {"wss://relay.example/tunnel///", "https://relay.example"},
      {"ws://relay.example:8080/tunnel", "http://relay.example:8080"},
      {"wss://relay.example/ws", "https://relay.example/ws"},
      {"https://relay.example/public", "https://relay.example/public"},
      {"https://relay.example/tunnel", "https://relay.example"},
      {"relay.example", "relay.example"},
      {"", ""},
      {" / ", ""},
  };
  for (const auto& [relay_url, base] : cases) EXPECT_EQ(relay_base(relay_url), base) << relay_url;
}

// Reports as `report` builds them, written out so each text edge shows.
Json tavrin_entry(const std::string& relay_name, const std::string& direct, const std::string& relay = "") {
  // The name stays "tavrin" while relay_name varies, as it does under a project prefix; the
  // rendered rows show relay_name.
  Json entry = {{"name", "tavrin"}, {"relay_name", relay_name}, {"port", 8772}, {"installed", true},
                {"registered", false}, {"direct_url", direct}, {"listening", false}};
  // Without a relay the key is left out altogether, not set to an empty string.
  if (!relay.empty()) entry["relay_url"] = relay;
  return entry;
}

// `project` and `relay` are Json so that a case can pass nullptr for "none". The endpoint path
// follows the transport: "sse" gives "/sse", and anything else, an empty transport included, gives
// "/mcp".
Json report_of(Json project, Json relay, bool configured, bool connector_running, const std::string& transport,
               const std::string& bind, Json servers) {
  return {{"project", project}, {"stack_root", "/srv/stack"}, {"relay", relay}, {"relay_configured", configured},
          {"connector_running", connector_running}, {"transport", transport},
          {"endpoint_path", transport == "sse" ? "/sse" : "/mcp"}, {"bind_host", bind}, {"port_offset", 0},
          {"servers", servers}};
}

// Compares whole texts, so a changed space, blank line or section order fails here. The dashes
// under the title match its length in characters; counting the bytes of the Cyrillic would draw
// too many.
TEST(Render, TheOperatorTextForEachKindOfStack) {
  // Kept apart because it is spliced in directly after the transport line, and only the sse case
  // expects it.
  const std::string sse_warning =
      "  ! sse - устаревший транспорт: сессия живёт внутри одного\n"
      "    длинного потока, и с его обрывом теряется навсегда -\n"
      "    агент отвечает 'Could not find session' до ручного\n"
      "    переподключения. Перевести стек:\n"
      "      mcp-tavrin transport --set streamable-http --config <tavrin.yaml>\n"
      "    После этого адреса агента меняются на /mcp, а серверы\n"
      "    и сам таврин нужно перезапустить.\n";
  // One configuration is served and the other is not, yet the expected text lists both alike and
  // shows nothing of restart_required. Each row's name joins relay_name and the configuration:
  // "tundrik-onec" and "a" give "tundrik-onec-a".
  const Json onec_ab = {
      {"name", "onec"}, {"relay_name", "tundrik-onec"}, {"port", 8776}, {"installed", true}, {"registered", false},
      {"listening", true}, {"index_url", "http://127.0.0.1:8776/"},
      {"configurations",
       {{{"name", "a"}, {"source", "/d/a"}, {"relay_url", "https://relay.example/tundrik-onec/configs/a/mcp"},
         {"direct_url", "http://127.0.0.1:8776/configs/a/mcp"}, {"served", true}},
        {{"name", "b"}, {"source", "/d/b"}, {"relay_url", "https://relay.example/tundrik-onec/configs/b/mcp"},
         {"direct_url", "http://127.0.0.1:8776/configs/b/mcp"}, {"served", false}}}},
      {"restart_required", "registered but not served yet: b"}};
  // An empty configuration list still yields a row, holding a note in place of an address, and the
  // index address is printed all the same.
  const Json onec_empty = {{"name", "onec"}, {"relay_name", "onec"}, {"port", 8766}, {"installed", true},
                           {"registered", true}, {"listening", false}, {"index_url", "http://10.0.0.5:8766/"},
                           {"configurations", Json::array()}};
  // An ordinary server with one address of its own. It stands first in its case, so the connect
  // command is expected to name it and not "ab".
  const Json rowline = {{"name", "rowline"}, {"relay_name", "rowline"}, {"port", 8768}, {"installed", true},
                        {"registered", true}, {"direct_url", "http://127.0.0.1:8768/mcp"}, {"listening", true},
                        {"relay_url", "https://r.example/rowline/mcp"}};

  const struct {
    const char* what;
    Json report;
    std::string text;
  } cases[] = {
      {"a fresh stack: only the program, no relay, loopback",
       report_of(nullptr, nullptr, false, false, "streamable-http", "127.0.0.1",
                 {tavrin_entry("tavrin", "http://127.0.0.1:8772/mcp")}),
       "Доступ к серверам MCP\n"
       "---------------------\n"
       "\n"
       "Транспорт: streamable-http (адреса заканчиваются на /mcp)\n"
       "\n"
       "Релей не настроен: адрес и токен задаются в etc/connector.config.json\n"
       "(или командой configure_connector), после чего коннектор перезапускается.\n"
       "\n"
       "Напрямую (адрес привязки 127.0.0.1, нужен доступ по сети/VPN):\n"
       "  tavrin  http://127.0.0.1:8772/mcp\n"
       "  ! адрес loopback - прямое подключение возможно только с этого сервера.\n"
       "    Переустановка с -BindHost <адрес в VPN> открывает серверы наружу.\n"
       "\n"
       "Подключить сервер к Claude Code (напрямую):\n"
       "  claude mcp add --transport http tavrin http://127.0.0.1:8772/mcp"},
      {"a project, a relay without token, a wildcard bind, onec serving a of a and b",
       report_of("tundrik", "https://relay.example", false, false, "streamable-http", "0.0.0.0",
                 {onec_ab, tavrin_entry("tundrik-tavrin", "http://127.0.0.1:8782/mcp",
                                        "https://relay.example/tundrik-tavrin/mcp")}),
       "Доступ к серверам MCP: проект tundrik\n"
       "-------------------------------------\n"
       "\n"
       "Транспорт: streamable-http (адреса заканчиваются на /mcp)\n"
       "\n"
       "Через релей https://relay.example (нужен Bearer-токен агента):\n"
       "  tundrik-onec-a  https://relay.example/tundrik-onec/configs/a/mcp\n"
       "  tundrik-onec-b  https://relay.example/tundrik-onec/configs/b/mcp\n"
       "  tundrik-tavrin  https://relay.example/tundrik-tavrin/mcp\n"
       "  ! в etc/connector.config.json нет токена - снаружи это ещё не работает\n"
       "\n"
       "Напрямую (адрес привязки 0.0.0.0, нужен доступ по сети/VPN):\n"
       "  tundrik-onec-a  http://127.0.0.1:8776/configs/a/mcp\n"
       "  tundrik-onec-b  http://127.0.0.1:8776/configs/b/mcp\n"
       "  tundrik-tavrin  http://127.0.0.1:8782/mcp\n"
       "\n"
       "У onec свой адрес на каждую конфигурацию (одна служба, один порт).\n"
       "Новая выгрузка (prepare_config_source) добавляет ещё один адрес -\n"
       "отдельный стек ради второй конфигурации не нужен.\n"
       "Список того, что он отдаёт сейчас: http://127.0.0.1:8776/\n"
       "\n"
       "Подключить сервер к Claude Code (через релей):\n"
       "  claude mcp add --transport http tundrik-onec-a https://relay.example/tundrik-onec/configs/a/mcp \\\n"
       "       --header \"Authorization: Bearer <токен агента>\""},
      // The command skips onec's placeholder row: it is no address to connect to.
      {"sse, a configured relay with the connector stopped, onec without configurations, a LAN bind",
       report_of(nullptr, "https://r.example", true, false, "sse", "10.0.0.5",
                 {onec_empty, tavrin_entry("tavrin", "http://10.0.0.5:8772/sse", "https://r.example/tavrin/sse")}),
       "Доступ к серверам MCP\n"
       "---------------------\n"
       "\n"
       "Транспорт: sse (адреса заканчиваются на /sse)\n" +
           sse_warning +
           "\n"
           "Через релей https://r.example (нужен Bearer-токен агента):\n"
           "  onec    (нет выгруженных конфигураций)\n"
           "  tavrin  https://r.example/tavrin/sse\n"
           "  ! коннектор не запущен - снаружи это ещё не работает\n"
           "\n"
           "Напрямую (адрес привязки 10.0.0.5, нужен доступ по сети/VPN):\n"
           "  onec    (нет выгруженных конфигураций)\n"
           "  tavrin  http://10.0.0.5:8772/sse\n"
           "\n"
           "onec пока не отдаёт ничего: ни одна конфигурация не выгружена.\n"
           "Адрес появится после prepare_config_source - по одному на конфигурацию.\n"
           "Список того, что он отдаёт сейчас: http://10.0.0.5:8766/\n"
           "\n"
           "Подключить сервер к Claude Code (через релей):\n"
           "  claude mcp add --transport sse tavrin https://r.example/tavrin/sse \\\n"
           "       --header \"Authorization: Bearer <токен агента>\""},
      {"a working relay: no warning under its rows; an IPv6 loopback bind",
       report_of(nullptr, "https://r.example", true, true, "streamable-http", "::1",
                 {rowline, tavrin_entry("ab", "http://[::1]:8772/mcp", "https://r.example/ab/mcp")}),
       "Доступ к серверам MCP\n"
       "---------------------\n"
       "\n"
       "Транспорт: streamable-http (адреса заканчиваются на /mcp)\n"
       "\n"
       "Через релей https://r.example (нужен Bearer-токен агента):\n"
       "  rowline  https://r.example/rowline/mcp\n"
       "  ab       https://r.example/ab/mcp\n"
       "\n"
       "Напрямую (адрес привязки ::1, нужен доступ по сети/VPN):\n"
       "  rowline  http://127.0.0.1:8768/mcp\n"
       "  ab       http://[::1]:8772/mcp\n"
       "  ! адрес loopback - прямое подключение возможно только с этого сервера.\n"
       "    Переустановка с -BindHost <адрес в VPN> открывает серверы наружу.\n"
       "\n"
       "Подключить сервер к Claude Code (через релей):\n"
       "  claude mcp add --transport http rowline https://r.example/rowline/mcp \\\n"
       "       --header \"Authorization: Bearer <токен агента>\""},
  };
  // `what` only labels a failure; the report alone decides the text.
  for (const auto& [what, report, text] : cases) EXPECT_EQ(render(report), text) << what;

  // The program beyond this host: its token under the direct rows, and how
  // to connect with it after the relay's command.
  Json guarded = tavrin_entry("tavrin", "http://10.0.0.5:8772/mcp", "https://r.example/tavrin/mcp");
  // The flag has three states: true prints the token hint and a separate direct command, false
  // prints a warning that the program is open, and an absent key, as in the cases above, prints
  // neither.
  guarded["token_required"] = true;
  const std::string guarded_text =
      render(report_of(nullptr, "https://r.example", true, true, "streamable-http", "10.0.0.5", {guarded}));
  EXPECT_NE(guarded_text.find("  tavrin  http://10.0.0.5:8772/mcp\n"
                              "  ! tavrin с другого хоста - только с Bearer-токеном прямого доступа:\n"
                              "    mcp-tavrin access --show-token (хранится в etc/http.token)\n"),
            std::string::npos)
      << guarded_text;
  // Checked with ends_with because this block must come last, after the relay's own command, and
  // without a trailing newline.
  EXPECT_TRUE(guarded_text.ends_with("\n\n"
                                     "Подключить таврин напрямую с другого хоста:\n"
                                     "  claude mcp add --transport http tavrin http://10.0.0.5:8772/mcp \\\n"
                                     "       --header \"Authorization: Bearer <токен прямого доступа>\""))
      << guarded_text;
  // The same entry again with the flag turned, now without a relay and on a wildcard bind.
  guarded["token_required"] = false;
  const std::string open_text =
      render(report_of(nullptr, nullptr, false, false, "streamable-http", "0.0.0.0", {guarded}));
  EXPECT_NE(open_text.find("  ! tavrin открыт без токена (network_access: open): любой, кто\n"
                           "    достанет до порта, получает все инструменты.\n"),
            std::string::npos)
      << open_text;
  // The section that connects with the direct access token must vanish when no token is asked for.
  EXPECT_EQ(open_text.find("Подключить таврин напрямую"), std::string::npos) << open_text;
  // A wildcard listener: the address another host must use is this host's, not 127.0.0.1.
  Json wildcard = tavrin_entry("tavrin", "http://127.0.0.1:8772/mcp");
  wildcard["token_required"] = true;
  const std::string wildcard_text =
      render(report_of(nullptr, nullptr, false, false, "streamable-http", "0.0.0.0", {wildcard}));
  // Only the host is replaced by the placeholder; the port 8772 and the path /mcp are kept from
  // direct_url.
  EXPECT_NE(wildcard_text.find("  claude mcp add --transport http tavrin http://<адрес этого сервера>:8772/mcp \\\n"),
            std::string::npos)
      << wildcard_text;

  // Only one column of the rows: the width counts characters, not bytes.
  const Json cyrillic = report_of(nullptr, nullptr, false, false, "", "127.0.0.1",
                                  {tavrin_entry("таврин", "http://127.0.0.1:8772/mcp")});
  // The name has 6 characters but 12 bytes in UTF-8. As the longest name it sets the column, so
  // exactly two spaces must follow it.
  EXPECT_NE(render(cyrillic).find("\n  таврин  http://127.0.0.1:8772/mcp\n"), std::string::npos) << render(cyrillic);
  // No transport: no transport lines.
  EXPECT_EQ(render(cyrillic).find("Транспорт"), std::string::npos);
  // The name column is at least four wide.
  const Json short_name = report_of(nullptr, nullptr, false, false, "sse", "127.0.0.1",
                                    {tavrin_entry("ab", "http://127.0.0.1:8772/sse")});
  // "ab" is padded by two to reach width four, then comes the gap of two: four spaces before the
  // address.
  EXPECT_NE(render(short_name).find("\n  ab    http://127.0.0.1:8772/sse\n"), std::string::npos) << render(short_name);
}

// A stack root with the program's runtime, settings chosen by the test.
class AccessReportTest : public ::testing::Test {
 protected:
  // The settings used here choose the env secret backend, so the key is put in place before a test
  // opens a runtime.
  void SetUp() override { env_.set("MCP_TAVRIN_KEY", Fernet::generate_key()); }

  // Must run before install, which reads the layout of runtime_. A further call replaces runtime_,
  // so a reference returned earlier no longer holds. The stack root stays the same within a test,
  // so files written under an earlier runtime are still there for the next one.
  const Runtime& open(int port_offset, const std::string& project = "") {
    Settings settings;
    settings.stack_root = temp_.path() / "stack";
    settings.secret_backend = SecretBackend::env;
    settings.port_offset = port_offset;
    settings.project = project;
    runtime_ = open_runtime(settings);
    return *runtime_;
  }

  // Creates missing parent directories first, since opening a stream does not. Binary mode keeps
  // the bytes as given on every platform.
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // Imitates an installation with no real one: a bare directory, plus an empty file where the
  // environment's Python would be. The report takes a server without that file as not installed,
  // which is how rowline is set up below.
  void install(const std::string& name, bool with_venv) {
    const auto dir = runtime_->layout.server_dir(name);
    fs::create_directories(dir);
    if (with_venv) write(proc::venv_python(dir), "");
  }

  test_support::ScopedEnv env_;
  test_support::TempDir temp_{"tavrin-access"};
  // Declared last and so destroyed first, while the stack directory and the key variable are still
  // as the test set them.
  std::unique_ptr<Runtime> runtime_;
};

// A distinctive value, so that finding it in a report, a rendered text or an error message can
// only mean a leak from the connector file.
constexpr std::string_view kToken = "relay-token-Zq81-never-shown";

TEST_F(AccessReportTest, OnecIsListedPerConfigurationWithWhatTheRunningProcessServes) {
  // The index names only "a", while "a" and "b" are both registered below; that difference is what
  // has to produce restart_required.
  LoopbackHttp onec(http_answer(200, R"({"configurations": [{"name": "a"}], "embedding_model": null})"));
  // onec's port is 8766 plus the offset, so the offset is worked back from the listener: port
  // 50000 would give 41234. A listener below 8766 gives a negative offset.
  const int offset = onec.port() - 8766;
  const auto& runtime = open(offset, "tundrik");
  install("onec", true);
  install("rowline", false);
  sources::upsert_onec_config(runtime.layout.onec_configs_yaml(), "a", "/d/a");
  sources::upsert_onec_config(runtime.layout.onec_configs_yaml(), "b", "/d/b");
  // The relay address carries a trailing slash to be trimmed. The entry under "tundrik-onec", with
  // the project prefix, goes with the expected registered flag; its port 1 must not surface in the
  // report, whose direct addresses use onec's own port.
  write(runtime.layout.connector_config(),
        R"({"relay_url": "wss://relay.example/tunnel/", "token": ")" + std::string(kToken) +
            R"(", "servers": {"tundrik-onec": "http://127.0.0.1:1"}})");

  const Json report = access_report::report(runtime);
  const std::string port = std::to_string(onec.port());
  const std::string url = "http://127.0.0.1:" + port;
  // The whole entry is compared, so an extra or missing key fails as well. "b" gets served = false
  // because the index was read and lacks it, which differs from having no flag.
  const Json expected_onec = {
      {"name", "onec"}, {"relay_name", "tundrik-onec"}, {"port", onec.port()}, {"installed", true},
      {"registered", true}, {"listening", true}, {"index_url", url + "/"},
      {"configurations",
       {{{"name", "a"}, {"source", "/d/a"}, {"relay_url", "https://relay.example/tundrik-onec/configs/a/mcp"},
         {"direct_url", url + "/configs/a/mcp"}, {"served", true}},
        {{"name", "b"}, {"source", "/d/b"}, {"relay_url", "https://relay.example/tundrik-onec/configs/b/mcp"},
         {"direct_url", url + "/configs/b/mcp"}, {"served", false}}}},
      {"restart_required",
       "registered but not served yet: b — onec mounts its configurations when it starts. Restart it "
       "(stop_service('onec'), start_service('onec')); clients connected to onec lose their session at that moment "
       "and must reconnect."}};
  EXPECT_EQ(report["servers"][0], expected_onec);
  EXPECT_EQ(report["project"], "tundrik");
  EXPECT_EQ(report["relay"], "https://relay.example");
  EXPECT_EQ(report["relay_configured"], true);
  // No connector was started, so a complete connector file must not be enough to count as running.
  EXPECT_EQ(report["connector_running"], false);
  EXPECT_EQ(report["port_offset"], offset);

  // Collects the keys into an array, where order counts. The expected order is not alphabetical,
  // so the report has to keep the order in which its keys were inserted.
  Json keys = Json::array();
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, Json({"project", "stack_root", "relay", "relay_configured", "connector_running", "transport",
                        "endpoint_path", "bind_host", "port_offset", "servers"}));
  // rowline's directory is there without its environment; syntax has none.
  ASSERT_EQ(report["servers"].size(), 3u);
  // The directory alone is enough to be listed, and a relay address is given even though the
  // server is not installed.
  EXPECT_EQ(report["servers"][1]["name"], "rowline");
  EXPECT_EQ(report["servers"][1]["installed"], false);
  EXPECT_EQ(report["servers"][1]["relay_url"], "https://relay.example/tundrik-rowline/mcp");
  // The program itself comes last, without any install call for it, and takes the project prefix
  // like the others.
  EXPECT_EQ(report["servers"][2]["name"], "tavrin");
  EXPECT_EQ(report["servers"][2]["relay_name"], "tundrik-tavrin");

  // Searching the full dump covers nested values too; the rendered text is searched separately.
  EXPECT_EQ(report.dump().find(kToken), std::string::npos);
  EXPECT_EQ(render(report).find(kToken), std::string::npos);
}

TEST_F(AccessReportTest, AnOnecThatIsNotAskedOrNotItselfGetsNoServedFlags) {
  // Takes the runtime as an argument so that open has finished before install touches runtime_.
  // The entry is returned by value, as the report it comes from is a temporary.
  const auto flags_of = [this](const Runtime& runtime) {
    install("onec", true);
    sources::upsert_onec_config(runtime.layout.onec_configs_yaml(), "a", "/d/a");
    return access_report::report(runtime)["servers"][0];
  };
  {
    // Something else on onec's port: no index, so nothing is known.
    LoopbackHttp other(http_answer(404, "not here", "Not Found"));
    const Json onec = flags_of(open(other.port() - 8766));
    // The port accepts connections, so it counts as listening although what answers there is not
    // onec.
    EXPECT_EQ(onec["listening"], true);
    // The key must be absent, not false: false would claim that onec runs without this
    // configuration.
    EXPECT_FALSE(onec["configurations"][0].contains("served"));
    EXPECT_FALSE(onec.contains("restart_required"));
  }
  // A listener is opened just to learn a port number and closed at the end of the block, so that
  // nothing answers there when the report is made.
  int free_port = 0;
  {
    LoopbackHttp gone("");
    free_port = gone.port();
  }
  const Json onec = flags_of(open(free_port - 8766));
  EXPECT_EQ(onec["listening"], false);
  EXPECT_FALSE(onec["configurations"][0].contains("served"));
  EXPECT_FALSE(onec.contains("restart_required"));
}

// Separates an index that was read from no index at all: an empty list gives an empty set, while a
// top-level array, an HTML page or a status of 500 gives nothing, even with a well-formed body. In
// the first case "a" is kept and the number 7 becomes "7"; the empty name, the object without a
// name and the bare string "b" are skipped.
TEST_F(AccessReportTest, ServedConfigsReadsTheNamesOfTheIndexAndNothingElse) {
  const struct {
    std::string answer;
    std::optional<std::set<std::string>> served;
  } cases[] = {
      {http_answer(200, R"({"configurations": [{"name": "a"}, {"name": ""}, {"title": "x"}, {"name": 7}, "b"]})"),
       std::set<std::string>{"a", "7"}},
      {http_answer(200, R"({"configurations": []})"), std::set<std::string>{}},
      {http_answer(200, R"([{"name": "a"}])"), std::nullopt},
      {http_answer(200, "<html>a proxy's page</html>"), std::nullopt},
      {http_answer(500, R"({"configurations": [{"name": "a"}]})", "Internal Server Error"), std::nullopt},
  };
  for (const auto& [answer, served] : cases) {
    // Each answer gets a listener of its own and so its own port, which is why the runtime is
    // opened anew in every round.
    LoopbackHttp onec(answer);
    EXPECT_EQ(served_configs(open(onec.port() - 8766)), served) << answer;
  }
}

// A loopback host leaves the key out under either access mode. On a wildcard or LAN address the
// key is present and tells whether the token is needed.
TEST_F(AccessReportTest, TheProgramsEntrySaysWhetherStrangersNeedItsTokenOnlyBeyondThisHost) {
  const struct {
    const char* host;
    NetworkAccess access;
    std::optional<bool> token_required;  // nothing: no such key
  } cases[] = {
      {"127.0.0.1", NetworkAccess::token, std::nullopt},
      {"localhost", NetworkAccess::open, std::nullopt},
      {"0.0.0.0", NetworkAccess::token, true},
      {"10.231.0.1", NetworkAccess::token, true},
      {"0.0.0.0", NetworkAccess::open, false},
  };
  for (const auto& [host, access, token_required] : cases) {
    // Filled in by hand because open sets neither the host nor the network access.
    Settings settings;
    settings.stack_root = temp_.path() / "stack";
    settings.secret_backend = SecretBackend::env;
    settings.host = host;
    settings.network_access = access;
    runtime_ = open_runtime(settings);
    const Json own = access_report::report(*runtime_)["servers"].back();
    // An assert, so the flag is not looked up in some other server's entry if the order changes.
    ASSERT_EQ(own["name"], "tavrin");
    // Tests whether a value is expected, not the value itself, so the open wildcard row still
    // demands a key that is present and false.
    if (token_required) {
      EXPECT_EQ(own["token_required"], *token_required) << host;
    } else {
      EXPECT_FALSE(own.contains("token_required")) << host;
    }
  }
}

TEST_F(AccessReportTest, AConnectorFileThatIsNotJsonFailsNamingTheFileButNotItsContent) {
  const auto& runtime = open(0);
  // The comma between the two members is missing, which makes the file invalid right after the
  // token has been read.
  write(runtime.layout.connector_config(), R"({"token": ")" + std::string(kToken) + R"(" "relay_url": 1})");
  try {
    access_report::report(runtime);
    FAIL() << "no failure";
  } catch (const ValueError& failure) {
    const std::string text = failure.what();
    // The operator needs the file's name to repair it, but a parser's own message may quote the
    // text it stopped at, so the token is searched for in the message as well.
    EXPECT_NE(text.find("connector.config.json is not valid JSON"), std::string::npos) << text;
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tavrin::stack::access_report
