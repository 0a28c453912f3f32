#include "onec/designer.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_text.h"

#include "temp_dir.h"

#include "core/errors.h"

namespace tavrin::onec {
namespace {

using test_support::error_text;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::TempDir;
using test_support::write_file;

PlatformInstall build(const std::string& version, bool thick, bool ibcmd, bool rac) {
  PlatformInstall install{.version = version, .bin_dir = "/p/" + version, .thick = {}, .ibcmd = {}, .rac = {}};
  if (thick) install.thick = "/p/" + version + "/1cv8";
  if (ibcmd) install.ibcmd = "/p/" + version + "/ibcmd";
  if (rac) install.rac = "/p/" + version + "/rac";
  return install;
}

TEST(ResolvePlatform, MessagesNameWhatIsInstalled) {
  const std::vector<PlatformInstall> mixed = {build("8.3.28.100", false, true, false),
                                              build("8.3.27.1688", true, true, true)};
  const std::vector<PlatformInstall> server_only = {build("8.3.28.100", false, true, true),
                                                    build("8.3.20.1", false, false, false)};
  EXPECT_EQ(resolve_platform(std::nullopt, Capability::designer, mixed).version, "8.3.27.1688");
  EXPECT_EQ(resolve_platform("8.3.27", Capability::designer, mixed).version, "8.3.27.1688");

  struct Case {
    std::optional<std::string> version;
    std::vector<PlatformInstall> installs;
    std::string message;
  };
  const Case cases[] = {
      {"8.3.28", mixed,
       "platform 8.3.28.100 was requested but has no designer binary (it provides: ibcmd). Builds with designer: "
       "8.3.27.1688"},
      {"8.3.28", server_only,
       "platform 8.3.28.100 was requested but has no designer binary (it provides: ibcmd, rac). Builds with "
       "designer: none"},
      {"8.3.20", server_only,
       "platform 8.3.20.1 was requested but has no designer binary (it provides: nothing usable). Builds with "
       "designer: none"},
      {std::nullopt, {}, "no installed 1C platform found"},
      {"8.3.27", {}, "no installed 1C platform found matching '8.3.27'"},
      {"9", mixed, "no installed 1C platform matching '9' (installed: 8.3.28.100, 8.3.27.1688)"},
      {std::nullopt, server_only,
       "no installed 1C platform provides designer (installed: 8.3.28.100 [ibcmd, rac]; 8.3.20.1 [nothing usable]). "
       "A server-only or thin-client build ships no 1cv8 with a DESIGNER mode."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text<OneCError>([&] { resolve_platform(c.version, Capability::designer, c.installs); }), c.message);
  }
}

TEST(DesignerKeys, ConnectionAndAuthentication) {
  EXPECT_EQ(connection_args(Json{{"kind", "file"}, {"file", "D:\\Bases\\Trade"}}),
            (proc::Argv{"/F", "D:\\Bases\\Trade"}));
  EXPECT_EQ(connection_args(Json{{"kind", "server"}, {"srvr", "app01:1541"}, {"ref", "trade"}}),
            (proc::Argv{"/S", "app01:1541/trade"}));
  EXPECT_EQ(error_text<OneCError>([] { connection_args(Json{{"kind", "file"}}); }), "profile kind=file requires a 'file' path");
  EXPECT_EQ(error_text<OneCError>([] { connection_args(Json{{"kind", "server"}, {"srvr", "a"}}); }),
            "profile kind=server requires 'srvr' and 'ref'");
  EXPECT_EQ(error_text<OneCError>([] { connection_args(Json{{"kind", "web"}}); }),
            "profile 'kind' must be 'file' or 'server', got 'web'");
  EXPECT_EQ(error_text<OneCError>([] { connection_args(Json::object()); }),
            "profile 'kind' must be 'file' or 'server', got None");

  EXPECT_EQ(auth_args(Json::object()), proc::Argv{});
  EXPECT_EQ(auth_args(Json{{"ib_user", ""}, {"ib_password", "x"}}), proc::Argv{});
  EXPECT_EQ(auth_args(Json{{"ib_user", "Админ"}, {"ib_password", ""}}), proc::Argv{"/NАдмин"});
  EXPECT_EQ(auth_args(Json{{"ib_user", "Админ"}}), proc::Argv{"/NАдмин"});
  EXPECT_EQ(auth_args(Json{{"ib_user", "u"}, {"ib_password", "p w"}}), (proc::Argv{"/Nu", "/Pp w"}));
}

TEST(DesignerDisplay, MasksPasswordsAndQuotesBlanks) {
  struct Case {
    proc::Argv argv;
    std::string shown;
  };
  const Case cases[] = {
      {{"/Pp w", "/P", "/Proxy", "/ProxySrv x", "/Pass"}, "/P*** /P /Proxy \"/ProxySrv x\" /P***"},
      {{"Srvr=\"a\";DBPwd=\"se cret\";SPwd=\"\";Ref=\"r\""}, "Srvr=\"a\";DBPwd=\"***\";SPwd=\"***\";Ref=\"r\""},
      {{"DBPwd=\"unclosed"}, "DBPwd=\"***\""},
      {{"C:\\Program Files\\1cv8\\bin\\1cv8.exe", "DESIGNER", "a\tb"},
       "\"C:\\Program Files\\1cv8\\bin\\1cv8.exe\" DESIGNER \"a\tb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(display(c.argv), c.shown);
}

TEST(DesignerDisplay, MasksEveryPasswordKeyOfAConnectionString) {
  struct Case {
    std::string argument;
    std::string shown;
  };
  const Case cases[] = {
      {R"(Srvr="a";dbpwd="x";Ref="r")", R"(Srvr="a";dbpwd="***";Ref="r")"},
      {R"(Usr="u";Pwd="p";)", R"(Usr="u";Pwd="***";)"},
      {R"(DBPwd="se""cret";DB="d")", R"(DBPwd="***";DB="d")"},
      {R"(DBPwd="""lead";SPWD="";pwd="trail""")", R"(DBPwd="***";SPWD="***";pwd="***")"},
      {"File=/srv/b;Pwd=plain;Usr=u", R"(File=/srv/b;Pwd="***";Usr=u)"},
      {"Usr=u;Pwd=", R"(Usr=u;Pwd="***")"},
      {R"(Srvr="a"; SPwd = "s p";Ref="r")", R"(Srvr="a"; SPwd = "***";Ref="r")"},
      {R"(Ref="r";DBPwd="unclosed;Usr=u)", R"(Ref="r";DBPwd="***")"},
      // A key's name inside a value, or as part of another key, is no key.
      {R"(Ref="Pwd=x;DBPwd=y";DBUID="pwd")", R"(Ref="Pwd=x;DBPwd=y";DBUID="pwd")"},
      {R"(MyPwd="x";PwdHint=y)", R"(MyPwd="x";PwdHint=y)"},
      {"/home/user/base", "/home/user/base"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_argument(c.argument), c.shown) << c.argument;
}

TEST(DesignerDisplay, NativeCommandLineKeepsQuotedConnectionStrings) {
  const proc::Argv argv{"C:\\Program Files\\1cv8\\1cv8.exe", "CREATEINFOBASE",
                        "File=\"D:\\My Bases\\Copy\";Locale=\"ru_RU\";", "/AddToList", "/Pp w"};
  EXPECT_EQ(native_cmdline(argv),
            "\"C:\\Program Files\\1cv8\\1cv8.exe\" CREATEINFOBASE File=\"D:\\My Bases\\Copy\";Locale=\"ru_RU\"; "
            "/AddToList \"/Pp w\"");
  EXPECT_EQ(display(argv),
            "\"C:\\Program Files\\1cv8\\1cv8.exe\" CREATEINFOBASE \"File=\"D:\\My Bases\\Copy\";Locale=\"ru_RU\";\" "
            "/AddToList /P***");
  EXPECT_EQ(file_conn_string("D:\\My Bases\\Copy"), "File=\"D:\\My Bases\\Copy\";Locale=\"ru_RU\";");
}

TEST(DesignerLog, ReadsEveryEncodingThePlatformWrites) {
  TempDir temp;
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"utf8-bom", "\xEF\xBB\xBF  Ошибок не обнаружено\r\n", "Ошибок не обнаружено"},
      {"cp1251", "\xCE\xF8\xE8\xE1\xEA\xE0\r\n", "Ошибка"},
      {"utf16le-bom", std::string("\xFF\xFE\x1E\x04\x48\x04\x38\x04\x31\x04\x3A\x04\x30\x04", 14), "Ошибка"},
      {"utf16be-bom", std::string("\xFE\xFF\x04\x1E\x04\x48", 6), "Ош"},
      // cp1251 "яюла": the first two bytes look like a UTF-16 mark.
      {"cp1251-mark-lookalike", "\xFF\xFE\xEB\xE0", "яюла"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    write_file(temp.path() / c.name, c.bytes);
    EXPECT_EQ(read_log(temp.path() / c.name), c.text) << c.name;
  }
  EXPECT_EQ(read_log(temp.path() / "missing.log"), "");
}

TEST(CommandResultMapping, DryRunAndFailures) {
  EXPECT_EQ(dry_run_result("1cv8 DESIGNER", "x.dt").to_mapping().dump(),
            R"({"executed":false,"command":"1cv8 DESIGNER","dry_run":true})");

  CommandResult ran{.executed = true, .command = "c", .returncode = 0, .success = true, .log = "ok", .artifact = ""};
  ran.details["dialogs"] = Json::array();
  EXPECT_EQ(ran.to_mapping().dump(),
            R"({"executed":true,"command":"c","returncode":0,"success":true,"log":"ok","dialogs":[]})");

  CommandResult failed{.executed = true, .command = "c", .returncode = 1, .success = false, .artifact = "a.dt"};
  EXPECT_EQ(failed.to_mapping()["error"],
            "1cv8 exited with code 1: and wrote nothing to its /Out log — the batch was most likely rejected before "
            "it ran: wrong credentials, a key this build does not know, or the base being locked by another "
            "session. The exact command is in 'command' (password redacted)");
  EXPECT_EQ(failed.to_mapping().begin().key(), "executed");

  EXPECT_EQ(designer_failure_text(3, "first\n  second line  \n", std::nullopt), "1cv8 exited with code 3: second line");
  EXPECT_EQ(designer_failure_text(3, std::string(500, 'x'), std::nullopt).size(),
            std::string("1cv8 exited with code 3: ").size() + 400);
  EXPECT_NE(designer_failure_text(1, "", "/logs/a.log").find("/Out log (/logs/a.log) — the batch"), std::string::npos);
}

TEST(DesignerRun, DryRunBuildsTheWholeLineAndCreatesNothing) {
  TempDir temp;
  const auto platform = build("8.3.27.1688", true, false, false);
  const Json profile{{"kind", "file"}, {"file", "D:\\Base"}, {"ib_user", "Админ"}, {"ib_password", "secret"}};
  const fs::path log = temp.path() / "logs" / "check.log";
  const auto result = run_designer(platform, profile, {"/CheckConfig", "-ConfigLogIntegrity"}, log,
                                   {.execute = false, .artifact = "ignored"});
  EXPECT_EQ(result.to_mapping().dump(),
            Json({{"executed", false},
                  {"command", "/p/8.3.27.1688/1cv8 DESIGNER /F D:\\Base /NАдмин /P*** /DisableStartupDialogs "
                              "/DisableStartupMessages /CheckConfig -ConfigLogIntegrity /Out " + log.string()},
                  {"dry_run", true}})
                .dump());
  EXPECT_FALSE(fs::exists(temp.path() / "logs"));

  // Unusable builds and profiles fail before the dry-run check.
  EXPECT_EQ(error_text<OneCError>([&] { run_designer(build("8.3.28.1", false, true, false), profile, {}, log, {.execute = false}); }),
            "platform 8.3.28.1 has no 1cv8 binary");
  EXPECT_EQ(error_text<OneCError>([&] { run_designer(platform, Json{{"kind", "file"}}, {}, log, {.execute = false}); }),
            "profile kind=file requires a 'file' path");

  const auto enterprise = enterprise_argv(platform, profile, "/t/run.epf", "param;x", std::nullopt);
  EXPECT_EQ(display(enterprise), "/p/8.3.27.1688/1cv8 ENTERPRISE /F D:\\Base /NАдмин /P*** /DisableStartupDialogs "
                                 "/DisableStartupMessages /Execute /t/run.epf /Cparam;x");
  const auto created = run_createinfobase(platform, file_conn_string("/b/new"), temp.path() / "c.log", "",
                                          {.execute = false});
  EXPECT_EQ(created.command, "/p/8.3.27.1688/1cv8 CREATEINFOBASE File=\"/b/new\";Locale=\"ru_RU\"; /AddToList "
                             "/DisableStartupDialogs /DisableStartupMessages /Out " + (temp.path() / "c.log").string());
}

}  // namespace
}  // namespace tavrin::onec
