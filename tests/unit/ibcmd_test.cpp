#include "onec/ibcmd.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_text.h"

#include "core/errors.h"

namespace tavrin::onec {
namespace {

using test_support::error_text;

using Json = nlohmann::ordered_json;

Json server_profile() {
  return Json{{"kind", "server"}, {"dbms", "Postgres"}, {"db_host", "db01"}, {"db_user", "postgres"},
              {"db_password", "pg pass"}, {"db_name", "trade"}, {"ref", "trade"}, {"ib_user", "Админ"},
              {"ib_password", "ib"}};
}

TEST(IbcmdFlags, DbmsArgsTable) {
  EXPECT_EQ(dbms_args(server_profile()),
            (proc::Argv{"--dbms=postgresql", "--database-server=db01", "--db-user=postgres",
                        "--database-password=pg pass", "--database-name=trade", "--name=trade"}));
  EXPECT_EQ(dbms_args(server_profile(), {.user_flag = "--database-user", .data_dir = "/d", .with_ib_auth = true,
                                         .with_name = false}),
            (proc::Argv{"--dbms=postgresql", "--database-server=db01", "--database-user=postgres",
                        "--database-password=pg pass", "--database-name=trade", "--data=/d", "--user=Админ",
                        "--password=ib"}));

  Json bare = server_profile();
  bare.erase("db_password");
  bare.erase("ib_password");
  bare["ref"] = "";
  bare["dbms"] = "ORACLE";
  EXPECT_EQ(dbms_args(bare, {.with_ib_auth = true}),
            (proc::Argv{"--dbms=oracledatabase", "--database-server=db01", "--db-user=postgres",
                        "--database-password=", "--database-name=trade", "--user=Админ", "--password="}));
  bare.erase("ib_user");
  EXPECT_EQ(dbms_args(bare, {.with_ib_auth = true}).size(), 5u);

  for (const char* dbms : {"mssql", "MSSQLServer", "postgresql", "ibmdb2", "oracledatabase"}) {
    Json profile = server_profile();
    profile["dbms"] = dbms;
    EXPECT_NO_THROW(dbms_args(profile)) << dbms;
  }
  const std::string dbms_message = "profile 'dbms' must be postgresql or mssql for ibcmd operations";
  for (const Json& dbms : {Json(""), Json("sqlite"), Json(nullptr)}) {
    Json profile = server_profile();
    profile["dbms"] = dbms;
    EXPECT_EQ(error_text<OneCError>([&] { dbms_args(profile); }), dbms_message);
  }
  for (const char* field : {"db_host", "db_user", "db_name"}) {
    Json profile = server_profile();
    profile[field] = "";
    EXPECT_EQ(error_text<OneCError>([&] { dbms_args(profile); }),
              std::string("profile is missing '") + field + "' (required for ibcmd)");
  }
}

TEST(IbcmdRun, DryRunMasksPasswordsWholly) {
  const auto result = run_ibcmd("/opt/1cv8/ibcmd", {"infobase", "dump", "--database-password=pg pass",
                                                    "--password=x", "--db-password=y", "/b/a b.dt"},
                                {.out_log = "/logs/l.log", .execute = false, .artifact = "/b/a b.dt"});
  EXPECT_EQ(result.command,
            "/opt/1cv8/ibcmd infobase dump --database-password=*** --password=*** --db-password=*** \"/b/a b.dt\" "
            "--out /logs/l.log");
  EXPECT_FALSE(result.executed);
}

TEST(IbcmdResolve, ClientOnlyAndMissingBuilds) {
  PlatformInstall client{.version = "8.3.27.1688", .bin_dir = "/p/bin", .thick = "/p/bin/1cv8", .ibcmd = {}, .rac = {}};
  PlatformInstall server{.version = "8.3.26.1", .bin_dir = "/s/bin", .thick = {}, .ibcmd = "/s/bin/ibcmd", .rac = {}};
  EXPECT_EQ(resolve_ibcmd(std::nullopt, {client, server}).ibcmd, "/s/bin/ibcmd");
  EXPECT_EQ(error_text<OneCError>([&] { resolve_ibcmd("8.3.27", {client, server}); }),
            "ibcmd not found in /p/bin — the 1C server components are not installed on this host (client-only "
            "install). Server operations require ibcmd; install the server distribution or use a host that has it.");
  EXPECT_EQ(error_text<OneCError>([&] { resolve_ibcmd(std::nullopt, {}); }), "no installed 1C platform found");
  EXPECT_EQ(error_text<OneCError>([&] { resolve_ibcmd("9", {client}); }), "no installed 1C platform found matching '9'");
  EXPECT_NE(error_text<OneCError>([&] { resolve_ibcmd(std::nullopt, {client}); }).find("client-only install"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::onec
