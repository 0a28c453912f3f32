#pragma once
// One run of the fake ibcmd: its arguments, the database file of the fake
// DBMS it works on, the log it leaves (`--out`) and the faults that apply.
// A database is `<root>/<database server>/<database name>.json` under
// $FAKE_IBCMD_DBMS_ROOT (default ~/.fake-ibcmd) and holds the DBMS kind,
// its login and the infobase state.

#include <filesystem>
#include <string>

#include "arguments.h"
#include "common/faults.h"
#include "common/infobase_state.h"
#include "common/run_log.h"

namespace fakeibcmd {

struct Call {
  Arguments args;
  std::filesystem::path root;
  std::filesystem::path db_file;
  fake::Json db;  // {"dbms", "user", "password", "name", "infobase"}
  bool changed = false;
  fake::RunLog log;
  fake::Faults faults;

  fake::Json& infobase() { return db["infobase"]; }
  // The database as the log names it.
  std::string database() const;
};

std::filesystem::path dbms_root();

// Logs a line of a failed run and gives 1; `say` logs a line of a good one.
int fail(Call& call, std::string line);
void say(Call& call, std::string line);

}  // namespace fakeibcmd
