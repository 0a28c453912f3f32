/*
 * Reads two whole numbers for comparison, one from a SQLite row and one from a line of Python
 * source. The two lookups share no state, and both pass text through the same strict conversion.
 * An unusable value comes back as nothing, so a caller cannot tell an absent version from an
 * unreadable one.
 */
#include "install/index_meta.h"

#include <charconv>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/fs_query.h"
#include "core/paths.h"

namespace tavrin::install {
namespace fs = std::filesystem;

namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinaliser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

std::optional<long long> whole_number(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end is checked too: "12"
  // gives 12, while "12a", an empty text or an overflowing number gives nothing.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<long long> built_parser_version(const fs::path& index_db) {
  if (!is_regular_file_quietly(index_db)) return std::nullopt;
  sqlite3* opened = nullptr;
  // Read-only and without creating anything: the index belongs to the
  // server, which may be writing it right now.
  const int status = sqlite3_open_v2(path_to_utf8(index_db).c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  // Takes ownership before the status is looked at, since SQLite usually hands out a handle even
  // when opening fails, and that handle must be closed as well.
  const std::unique_ptr<sqlite3, DatabaseCloser> db(opened);
  if (status != SQLITE_OK) return std::nullopt;
  // Waits up to two seconds for a lock; if it is still held after that, the query fails and the
  // result is nothing.
  sqlite3_busy_timeout(db.get(), 2000);

  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT value FROM meta WHERE key = 'parser_version'", -1, &prepared, nullptr) !=
      SQLITE_OK)
    return std::nullopt;
  // Declared after the connection so that it is destroyed first: sqlite3_close refuses to close
  // while a statement is still open.
  const std::unique_ptr<sqlite3_stmt, StatementFinaliser> statement(prepared);
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
  if (sqlite3_column_type(statement.get(), 0) == SQLITE_INTEGER) return sqlite3_column_int64(statement.get(), 0);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  return text ? whole_number(text) : std::nullopt;
}

std::optional<long long> declared_parser_version(const fs::path& code_dir) {
  std::ifstream in(code_dir / "src" / "index" / "schema.py", std::ios::binary);
  constexpr std::string_view kName = "PARSER_VERSION";
  for (std::string line; std::getline(in, line);) {
    std::string_view rest(line);
    if (!rest.starts_with(kName)) continue;
    rest.remove_prefix(kName.size());
    const auto skip_blanks = [&] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skip_blanks();
    // Rejects longer names sharing the prefix, such as "PARSER_VERSION_MIN = 3", and the search
    // goes on with the next line.
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    skip_blanks();
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0) continue;
    // Whatever follows the digits is ignored, so "PARSER_VERSION = 12  # note" gives 12.
    return whole_number(rest.substr(0, digits));
  }
  return std::nullopt;
}

}  // namespace tavrin::install
