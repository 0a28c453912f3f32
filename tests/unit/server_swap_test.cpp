// The pieces an update is made of, on real files: the parser versions of a
// syntax index (an SQLite file written here) and of a code tree, removing a
// tree with read-only files in it, and the way back to a set-aside tree
// from the journal an interrupted update leaves.
#include "install/server_swap.h"


#include <gtest/gtest.h>
#include <sqlite3.h>

#include "install/index_meta.h"
#include "install/tree_moves.h"
#include "temp_dir.h"

namespace tavrin::install {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

void sql(const fs::path& db_file, const std::string& statements) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(IndexMeta, ReadsTheBuiltAndTheDeclaredParserVersion) {
  test_support::TempDir dir;
  const auto index = dir.path() / "index.db";
  EXPECT_EQ(built_parser_version(index), std::nullopt);
  sql(index, "CREATE TABLE pages(path TEXT);");
  EXPECT_EQ(built_parser_version(index), std::nullopt);  // no meta table
  sql(index, "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT); INSERT INTO meta VALUES('parser_version', '3');");
  EXPECT_EQ(built_parser_version(index), 3);
  sql(index, "UPDATE meta SET value = 'three';");
  EXPECT_EQ(built_parser_version(index), std::nullopt);

  const struct {
    std::string schema;
    std::optional<long long> version;
  } cases[] = {
      {"PARSER_VERSION = 4\n", 4},
      {"# header\nPARSER_VERSION_OLD = 2\nPARSER_VERSION=5  # current\n", 5},
      {"    PARSER_VERSION = 6\n", std::nullopt},  // not at the start of the line
      {"PARSER_VERSION = x\n", std::nullopt},
  };
  for (const auto& [schema, version] : cases) {
    write_file(dir.path() / "code" / "src" / "index" / "schema.py", schema);
    EXPECT_EQ(declared_parser_version(dir.path() / "code"), version) << schema;
  }
  EXPECT_EQ(declared_parser_version(dir.path() / "nowhere"), std::nullopt);
}

TEST(TreeMoves, RemovesReadOnlyFilesAndReplacesWhatIsInTheWay) {
  test_support::TempDir dir;
  const auto tree = dir.path() / "tree";
  write_file(tree / ".git" / "objects" / "ab" / "cdef", "object");
  fs::permissions(tree / ".git" / "objects" / "ab" / "cdef", fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(tree / ".git" / "objects" / "ab", fs::perms::owner_read | fs::perms::owner_exec);
  remove_tree(tree);
  EXPECT_FALSE(fs::exists(tree));
  remove_tree(tree);  // missing: nothing to do

  write_file(dir.path() / "from" / "a.txt", "new");
  write_file(dir.path() / "to" / "old.txt", "old");
  move_replacing(dir.path() / "from", dir.path() / "to");
  EXPECT_EQ(read_file(dir.path() / "to" / "a.txt"), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "to" / "old.txt"));
}

TEST(ServerSwap, RollbackPutsTheOldTreeBackWithWhatWasCarriedOver) {
  test_support::TempDir dir;
  const auto server = dir.path() / "servers" / "onec";
  const auto previous = dir.path() / "previous" / "onec";
  write_file(previous / "server.py", "old code");
  write_file(previous / ".env", "KEPT=1\n");  // named in the journal, never moved
  write_file(server / "server.py", "new code");
  write_file(server / ".venv" / "bin" / "python", "carried over");  // moved into the new tree

  write_journal({.server_dir = server, .previous = previous, .was_running = true, .moving = {".venv", ".env"}});
  const auto journal = read_journal(previous);
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->was_running);
  EXPECT_EQ(journal->moving, (std::vector<std::string>{".venv", ".env"}));

  const auto step = rollback(server, previous, journal->moving);
  EXPECT_EQ(step.value("status", ""), "ok") << step.dump();
  EXPECT_EQ(read_file(server / "server.py"), "old code");
  EXPECT_EQ(read_file(server / ".env"), "KEPT=1\n");
  EXPECT_EQ(read_file(server / ".venv" / "bin" / "python"), "carried over");
  EXPECT_FALSE(fs::exists(previous));
  EXPECT_FALSE(read_journal(previous));

  const auto failed = rollback(server, previous, {});  // nothing set aside any more
  EXPECT_EQ(failed.value("status", ""), "error");
  EXPECT_EQ(read_file(server / "server.py"), "old code");  // the only tree left stays
  EXPECT_EQ(failed.value("detail", ""), "MANUAL FIX NEEDED: the old tree is at " + previous.string() +
                                            ", move it back to " + server.string());
}

// What a kill at each journaled point of an update (or of its rollback)
// leaves, and the recovery that runs from the journal afterwards: the old
// tree is whole again, with its kept state, and the journal is gone.
TEST(ServerSwap, RollbackFromTheJournalFinishesWhereverTheUpdateWasKilled) {
  struct Case {
    const char* label;
    const char* phase;
    bool set_aside;        // the old tree is under previous/
    bool env_in_new_tree;  // .env had been carried into the new tree
    bool venv_in_new_tree;
  };
  const Case cases[] = {
      {"before the set-aside's rename", PHASE_SETTING_ASIDE, false, false, false},
      {"right after the set-aside", PHASE_SETTING_ASIDE, true, false, false},
      {"while the kept paths moved over", PHASE_SET_ASIDE, true, true, false},
      {"after the build ran", PHASE_BUILDING, true, true, true},
      {"while the kept paths moved back", PHASE_RETURNING, true, true, false},
      {"after the old tree was renamed back", PHASE_RETURNING, false, false, false},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    const auto server = dir.path() / "servers" / "syntax";
    const auto previous = dir.path() / "previous" / "syntax";
    const auto old_tree = c.set_aside ? previous : server;
    fs::create_directories(server.parent_path());
    write_file(old_tree / "server.py", "old code");
    write_file((c.env_in_new_tree ? server : old_tree) / ".env", "KEPT=1\n");
    write_file((c.venv_in_new_tree ? server : old_tree) / ".venv" / "bin" / "python", "env");
    write_file(old_tree / "index.db", "index");
    // Before its journal moves past the set-aside, the update has fetched nothing.
    if (c.set_aside && std::string(c.phase) != PHASE_SETTING_ASIDE) write_file(server / "server.py", "new code");
    SwapJournal journal{.server_dir = server, .previous = previous, .was_running = true,
                        .moving = {".venv", ".env", "index.db"}, .phase = c.phase};
    write_journal(journal);

    const auto step = rollback(*read_journal(previous));
    EXPECT_EQ(step.value("status", ""), "ok") << c.label << step.dump();
    EXPECT_EQ(read_file(server / "server.py"), "old code") << c.label;
    EXPECT_EQ(read_file(server / ".env"), "KEPT=1\n") << c.label;
    EXPECT_EQ(read_file(server / ".venv" / "bin" / "python"), "env") << c.label;
    EXPECT_EQ(read_file(server / "index.db"), "index") << c.label;
    EXPECT_FALSE(fs::exists(journal_file(previous))) << c.label;
  }
}

// The journal stays until the rollback is complete, and says so: a run
// killed before the end finds it again.
TEST(ServerSwap, AJournalWithoutItsSetAsideTreeNamesItselfAndTouchesNothing) {
  test_support::TempDir dir;
  const auto server = dir.path() / "servers" / "onec";
  const auto previous = dir.path() / "previous" / "onec";
  write_file(server / "server.py", "the only tree");
  write_journal({.server_dir = server, .previous = previous, .moving = {".env"}, .phase = PHASE_BUILDING});
  const auto step = rollback(*read_journal(previous));
  EXPECT_EQ(step.value("status", ""), "error");
  const std::string detail = step.value("detail", "");
  EXPECT_NE(detail.find(journal_file(previous).string()), std::string::npos) << detail;
  EXPECT_NE(detail.find("delete"), std::string::npos) << detail;
  EXPECT_EQ(read_file(server / "server.py"), "the only tree");
  EXPECT_TRUE(fs::exists(journal_file(previous)));
}

}  // namespace
}  // namespace tavrin::install
