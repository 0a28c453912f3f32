// Whether an update runs the server's configure step, on a real stack root:
// syntax's kept index against the new code's parser, rowline without
// credentials, the connector and names the program does not know.
#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fresh_runtime.h"
#include "operations/updater.h"

namespace tavrin::operations {
namespace {

namespace fs = std::filesystem;

// Cases run against the runtime() and temp directory that the base fixture supplies, so the
// decision reads real files instead of mocks.
class ConfigureDecisionTest : public test_support::FreshRuntimeTest {
 protected:
  // syntax's kept index, built by parser `built`, and a code tree declaring `current`.
  fs::path syntax_with(int built, int current) {
    const auto index = runtime().layout.server_dir("syntax") / "data" / "index.db";
    fs::create_directories(index.parent_path());
    // A test may call this helper twice. With the old file still there CREATE TABLE would fail,
    // sqlite3_exec would stop at that error, and the row from the earlier call would remain.
    fs::remove(index);
    sqlite3* db = nullptr;
    sqlite3_open(index.string().c_str(), &db);
    const std::string statements = "CREATE TABLE meta(key TEXT, value TEXT); INSERT INTO meta VALUES('parser_version', '" +
                                   std::to_string(built) + "');";
    sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const auto code = temp.path() / "code";
    fs::create_directories(code / "src" / "index");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller reads it.
    std::ofstream(code / "src" / "index" / "schema.py") << "PARSER_VERSION = " << current << "\n";
    return code;
  }
};

TEST_F(ConfigureDecisionTest, ASyntaxIndexIsRebuiltOnlyForANewerParser) {
  // The entry data/index.db is what marks the index as carried over; with only .venv kept, the
  // last check below expects configure to run.
  const std::vector<std::string> kept = {".venv", ".env", "data/index.db"};
  auto decision = configure_decision(runtime(), "syntax", kept, syntax_with(3, 4));
  EXPECT_TRUE(decision.configure);
  EXPECT_EQ(decision.reason,
            "the kept index was built by parser 3 and the new code has parser 4: configure rebuilds it (build + "
            "embed, ~25 min on the reference host) so the corrected data appears");

  // Equal versions, 4 and 4, leave the index alone. The helper has replaced both the database and
  // schema.py, so nothing of the 3 against 4 case remains.
  decision = configure_decision(runtime(), "syntax", kept, syntax_with(4, 4));
  EXPECT_FALSE(decision.configure);
  EXPECT_EQ(decision.reason,
            "the SQLite index was carried over — configure would rebuild it (build + embed); pass reconfigure=true "
            "after re-staging a .hbk; the index is current (parser 4)");

  // Without a code tree there is no parser version to compare, so the answer stays at no configure
  // and the reason says the check comes later. Only the end of the text is compared here.
  decision = configure_decision(runtime(), "syntax", kept, std::nullopt);
  EXPECT_FALSE(decision.configure);
  EXPECT_TRUE(decision.reason.ends_with(
      "; whether the new code's parser is newer than the index's is checked once the code is fetched"));

  // Nothing kept of the index: configure builds one.
  EXPECT_TRUE(configure_decision(runtime(), "syntax", {".venv"}, std::nullopt).configure);
}

TEST_F(ConfigureDecisionTest, OtherServers) {
  const struct {
    std::string name;
    bool configure;
    std::string reason;
  } cases[] = {
      {"connector", false, "the connector has no generated config of its own"},
      {"rowline", false, "no credential profiles — nothing to generate a config from"},
      {"onec", true, ""},
      {"mystery", false, "'mystery' is not a known server — the tavrin has no configure routine for it"},
  };
  for (const auto& [name, configure, reason] : cases) {
    // No code tree is passed, so these answers rest on the server name, the kept paths and the
    // runtime alone. A kept .env does not count as a credential profile for rowline.
    const auto decision = configure_decision(runtime(), name, {".venv", ".env"}, std::nullopt);
    EXPECT_EQ(decision.configure, configure) << name;
    EXPECT_EQ(decision.reason, reason) << name;
  }
  // The -wal and -shm files belong to SQLite's write-ahead log. Committed rows may still be only
  // in the -wal file, so it has to travel with index.db.
  EXPECT_EQ(preserved_paths("syntax", false),
            (std::vector<std::string>{".env", "data/index.db", "data/index.db-wal", "data/index.db-shm"}));
}

}  // namespace
}  // namespace tavrin::operations
