#include "tools/common.h"

#include <filesystem>
#include <set>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fresh_runtime.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "yaml_read.h"

#include "core/errors.h"
#include "secrets/fernet.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ScopedEnv;
using test_support::TempDir;

TEST(ToolCommon, ProductionTruthValues) {
  const std::pair<Json, bool> cases[] = {
      {true, true}, {1, true}, {1.0, true}, {"true", true}, {"True", true}, {"TRUE", true}, {"yes", true},
      {"1", true}, {false, false}, {0, false}, {2, false}, {"false", false}, {"Yes", false}, {"on", false},
      {nullptr, false}, {Json::array(), false},
  };
  for (const auto& [value, production] : cases) {
    EXPECT_EQ(is_production(Json{{"kind", "file"}, {"production", value}}), production) << value.dump();
  }
  EXPECT_FALSE(is_production(Json{{"kind", "file"}}));
  EXPECT_FALSE(is_production(Json::object()));
}

TEST(ToolCommon, SlugsAndStems) {
  const std::pair<std::string, std::string> slugs[] = {
      {"Торговля 11", "11"}, {"Торговля", "config"}, {"  My Base.v2  ", "my-base.v2"}, {"..a__b--", "a__b"},
      {"", "config"}, {"x/y\\z", "x-y-z"},
  };
  for (const auto& [value, slug] : slugs) EXPECT_EQ(slugify(value), slug) << value;

  // Names that fold to nothing keep apart as source slugs; every other name
  // gets its plain slug.
  EXPECT_EQ(source_slug("Торговля 11"), "11");
  EXPECT_EQ(source_slug("config"), "config");
  EXPECT_EQ(source_slug(""), "config");
  EXPECT_TRUE(source_slug("Бухгалтерия").starts_with("config-"));
  EXPECT_EQ(source_slug("Бухгалтерия").size(), std::string("config-").size() + 8);
  EXPECT_NE(source_slug("Бухгалтерия"), source_slug("Зарплата"));
  EXPECT_EQ(source_slug(" Бухгалтерия "), source_slug("Бухгалтерия"));
  EXPECT_EQ(source_slug(source_slug("Бухгалтерия")), source_slug("Бухгалтерия"));

  const std::pair<std::string, std::string> stems[] = {
      {"Отчет: продажи/2026", "Отчет--продажи-2026"}, {"  a\tb  c ", "a-b-c"}, {"..report..", "report"},
      {"a\x01\x02z", "a-z"}, {"???", "config"}, {"Склад", "Склад"},
  };
  for (const auto& [value, stem] : stems) EXPECT_EQ(file_stem(value), stem) << value;
  EXPECT_EQ(file_stem(std::string(150, 'x')), std::string(100, 'x'));
  std::string cyrillic;
  for (int i = 0; i < 150; ++i) cyrillic += "ж";
  EXPECT_EQ(file_stem(cyrillic).size(), 200u);  // 100 characters of two bytes
}

TEST(ToolCommon, ClipKeepsBothEndsWithAMarker) {
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "line" + std::to_string(i) + "\n";
  const auto [same, none] = clip(ten, 100);
  EXPECT_EQ(same, ten);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(clip(ten, 0).first, ten);

  const auto [clipped, fields] = clip(ten, 24);
  EXPECT_EQ(clipped, "line0\nline1\n[... 8 lines, 43 characters omitted ...]\nline9\n");
  EXPECT_EQ(fields.dump(), R"({"truncated":true,"output_chars":60,"dropped_chars":43,"dropped_lines":8})");
  EXPECT_EQ(clip(ten, 24, "/logs/full.log").first,
            "line0\nline1\n[... 8 lines, 43 characters omitted - full text: /logs/full.log ...]\nline9\n");

  // Characters, not bytes: Cyrillic counts one per letter.
  const auto [cyr, cyr_fields] = clip("жжжжжжжжжж", 4);
  EXPECT_EQ(cyr, "жж\n[... 0 lines, 6 characters omitted ...]\nжж");
  EXPECT_EQ(cyr_fields["output_chars"], 10);
}

TEST(ToolCommon, ArgumentsThatCouldAddCommandLineKeysAreRefused) {
  for (const std::string_view safe : {"", "Расширение1", "C:\\bases\\Новая база\\x.cfe", "-ThinClient"})
    EXPECT_FALSE(refuse_unsafe_argument("extension", safe)) << safe;
  for (const std::string_view unsafe : {"x\" /P\"y", "x\n/Out z", "x\r"}) {
    const auto refusal = refuse_unsafe_argument("dest", unsafe);
    ASSERT_TRUE(refusal) << unsafe;
    EXPECT_EQ((*refusal)["status"], "error");
    EXPECT_TRUE((*refusal)["error"].get<std::string>().starts_with("dest must not contain a double quote or a line break: "));
  }
}

TEST(ToolCommon, TimestampShape) {
  const std::string stamp = timestamp();
  ASSERT_EQ(stamp.size(), 15u);
  EXPECT_EQ(stamp[8], '-');
}

using ToolRuntimeTest = test_support::FreshRuntimeTest;

TEST_F(ToolRuntimeTest, LogPathsNeverRepeatWithinASecond) {
  std::set<fs::path> paths;
  std::vector<std::thread> threads;
  std::mutex mutex;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto path = log_path(runtime(), "backup");
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(paths.insert(path).second) << path;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto first = *paths.begin();
  EXPECT_EQ(first.parent_path(), runtime().layout.logs_dir());
  EXPECT_TRUE(first.filename().string().starts_with("backup-"));

  // A file already on disk is skipped too.
  const std::string stamp = timestamp();
  RunLogNames names;
  test_support::write_file(temp.path() / ("op-" + stamp + ".log"), "x");
  EXPECT_EQ(names.take(temp.path(), "op", stamp), temp.path() / ("op-" + stamp + "-2.log"));
  EXPECT_EQ(names.take(temp.path(), "op", stamp), temp.path() / ("op-" + stamp + "-3.log"));
}

TEST_F(ToolRuntimeTest, ResolveNamesMissingProfilesAndBuilds) {
  try {
    resolve(runtime(), "nope");
    ADD_FAILURE();
  } catch (const ToolInputError& error) {
    EXPECT_STREQ(error.what(), "no such profile: 'nope'");
  }
  runtime().secrets.set("base", Json{{"kind", "file"}, {"file", "/b"}, {"platform_version", "7.7"}});
  try {
    resolve(runtime(), "base");
    ADD_FAILURE();
  } catch (const ToolInputError& error) {
    // The profile's pin is used when no version is passed (this host has no builds at all).
    EXPECT_STREQ(error.what(), "no installed 1C platform found matching '7.7'");
  }
  try {
    resolve(runtime(), "base", "8.3");
    ADD_FAILURE();
  } catch (const ToolInputError& error) {
    EXPECT_STREQ(error.what(), "no installed 1C platform found matching '8.3'");
  }
}

TEST_F(ToolRuntimeTest, ProductionGuardOutcomesAndAudit) {
  const Json working{{"kind", "file"}, {"file", "/b"}, {"production", "yes"}};
  const Json test_copy{{"kind", "file"}, {"file", "/b"}};

  auto passed = production_guard(runtime(), "copy", test_copy, "backup_infobase", {.execute = true});
  EXPECT_FALSE(passed.refusal);
  EXPECT_TRUE(passed.fields.empty());

  auto dry = production_guard(runtime(), "main", working, "backup_infobase", {});
  EXPECT_FALSE(dry.refusal);
  EXPECT_EQ(dry.fields.dump(), R"({"production":true,"confirm_production_required":true})");
  dry = production_guard(runtime(), "main", working, "backup_infobase", {.confirm_production = true});
  EXPECT_EQ(dry.fields.dump(), R"({"production":true,"confirm_production_required":false})");
  EXPECT_TRUE(runtime().audit.tail().empty());

  auto confirmed = production_guard(runtime(), "main", working, "backup_infobase", {.execute = true, .confirm_production = true});
  EXPECT_FALSE(confirmed.refusal);
  EXPECT_EQ(confirmed.fields.dump(), R"({"production":true,"production_confirmed":true})");

  auto refused = production_guard(runtime(), "main", working, "check_modules", {.execute = true, .run = true});
  ASSERT_TRUE(refused.refusal);
  const std::string refusal_text = make_result(*refused.refusal);
  const Json answer = test_support::parsed(refusal_text);
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "error", "reason", "profile", "tool", "production",
                                            "confirm_production_required", "ran"}));
  EXPECT_EQ(answer["status"], "error");
  EXPECT_EQ(answer["error"],
            "profile 'main' is marked production: true - check_modules with execute=true would run against the "
            "working base, so it was refused and nothing was started. Run it on a test copy (prepare_test_copy makes "
            "one). Running it here is the decision of the person who owns this base: only on their explicit "
            "instruction repeat the call with confirm_production=true.");
  EXPECT_EQ(answer["ran"], "no");
  EXPECT_NE(refusal_text.find("ran: \"no\""), std::string::npos) << refusal_text;
  EXPECT_EQ(production_guard(runtime(), "main", working, "backup_infobase", {.execute = true}).refusal->contains("ran"), false);

  const auto audit = runtime().audit.tail();
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0]["status"], "ok");
  EXPECT_EQ(audit[0]["detail"], "executed on a production profile, confirmed");
  EXPECT_EQ(audit[1]["tool"], "check_modules");
  EXPECT_EQ(audit[1]["status"], "refused");
  EXPECT_EQ(audit[1]["detail"], "production profile, confirm_production not given");
  EXPECT_EQ(audit[1]["args"].dump(), R"({"profile":"main","production":true,"confirm_production":false})");
}

}  // namespace
}  // namespace tavrin::tools
