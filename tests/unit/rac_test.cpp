/*
 * Checks how text in rac's output format is split into records, how its command line is built and
 * shown, and how the binary is found. Records are parsed from literal text. An argument list built
 * from credentials goes on to a dry run, which only renders the command. The lookup works on
 * hand-made installs, so the builds present on the host play no part.
 */
#include "onec/rac.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error_text.h"

#include "core/errors.h"

namespace tavrin::onec {
namespace {

using test_support::error_text;

TEST(RacRecords, BlankLinesSeparateRecordsAndValuesKeepColons) {
  // CRLF and LF endings, a doubled blank line, trailing spaces and a last line of spaces must
  // still give two records, with no empty ones.
  const std::string spaced =
      "cluster                       : 1f8a\r\n"
      "host                          : srv\r\n"
      "expiration-timeout            : 12:30:00\r\n"
      "\r\n"
      "\r\n"
      "cluster : 2b9c   \n"
      "no colon here\n"
      "name    : Локальный кластер\n"
      "name    : Второе имя\n"
      "   \n";
  const auto records = parse_records(spaced);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("cluster"), "1f8a");
  // Only the first colon splits a line, so 12:30:00 stays whole.
  EXPECT_EQ(records[0].at("expiration-timeout"), "12:30:00");
  EXPECT_EQ(records[1].at("cluster"), "2b9c");
  // A repeated key keeps its last value, and the line without a colon adds no key, so two fields
  // remain.
  EXPECT_EQ(records[1].at("name"), "Второе имя");
  EXPECT_EQ(records[1].size(), 2u);
  EXPECT_TRUE(parse_records("\n\n").empty());
}

TEST(RacRecords, QuotedValuesAreReadUnquoted) {
  struct Case {
    const char* shown;
    const char* value;
  };
  // Outer quotes go only when they enclose the whole value, and a doubled quote inside them
  // becomes one. A lone quote, or quotes in mid-value, stay as they are.
  const Case cases[] = {
      {R"("Торговля и склад")", "Торговля и склад"},
      {R"("Склад ""Юг"" 2")", R"(Склад "Юг" 2)"},
      {R"("""x""")", R"("x")"},
      {R"("")", ""},
      {"plain", "plain"},
      {R"(")", R"(")"},
      {R"(a "b" c)", R"(a "b" c)"},
  };
  for (const auto& c : cases) {
    const auto records = parse_records(std::string("name : ") + c.shown + "\n");
    ASSERT_EQ(records.size(), 1u) << c.shown;
    EXPECT_EQ(records[0].at("name"), c.value) << c.shown;
  }
}

TEST(RacArgs, DenialWithAndWithoutCredentials) {
  EXPECT_EQ(deny_scheduled_jobs_args("c1", "i1"),
            (proc::Argv{"localhost:1545", "infobase", "update", "--cluster=c1", "--infobase=i1",
                        "--scheduled-jobs-deny=on"}));
  const auto args = deny_scheduled_jobs_args("c1", "i1", {.ras = "srv:1545", .ib_user = "Админ", .ib_pwd = "i p",
                                                          .cluster_user = "admin", .cluster_pwd = "c", .deny = false});
  EXPECT_EQ(args, (proc::Argv{"srv:1545", "infobase", "update", "--cluster=c1", "--infobase=i1",
                              "--scheduled-jobs-deny=off", "--cluster-user=admin", "--cluster-pwd=c",
                              "--infobase-user=Админ", "--infobase-pwd=i p"}));
  // The argument list carries both passwords as given; the rendered command shows *** in their
  // place, and the mapping must repeat that rendered text.
  const auto dry = run_rac("/opt/rac", args, {.execute = false});
  EXPECT_EQ(dry.command, "/opt/rac srv:1545 infobase update --cluster=c1 --infobase=i1 --scheduled-jobs-deny=off "
                         "--cluster-user=admin --cluster-pwd=*** --infobase-user=Админ --infobase-pwd=***");
  EXPECT_EQ(dry.to_mapping().dump(), R"({"executed":false,"command":")" + dry.command + R"(","dry_run":true})");
}

TEST(RacResolve, NamesTheInstalledBuilds) {
  PlatformInstall client{.version = "8.3.27.1688", .bin_dir = "/p", .thick = "/p/1cv8", .ibcmd = {}, .rac = {}};
  PlatformInstall bare{.version = "8.3.20.1", .bin_dir = "/q", .thick = {}, .ibcmd = {}, .rac = {}};
  PlatformInstall server{.version = "8.3.26.1", .bin_dir = "/s", .thick = {}, .ibcmd = "/s/ibcmd", .rac = "/s/rac"};
  EXPECT_EQ(resolve_rac(std::nullopt, {client, server}), "/s/rac");
  EXPECT_EQ(error_text<OneCError>([&] { resolve_rac(std::nullopt, {client, bare}); }),
            "rac not found on this host — it ships with the 1C server components (installed builds: 8.3.27.1688 "
            "[designer], 8.3.20.1 [nothing usable]). Cluster operations, including denying scheduled jobs in a test "
            "copy, need it.");
  EXPECT_NE(error_text<OneCError>([&] { resolve_rac("8.3.27", {client, server}); }).find("8.3.26.1 [ibcmd, rac]"),
            std::string::npos);
  EXPECT_NE(error_text<OneCError>([&] { resolve_rac(std::nullopt, {}); }).find("(installed builds: none)"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::onec
