// Fuzzes the reading of the syntax index's parser version: the `meta` row of
// an SQLite file the syntax server writes (a database made here with the
// input as the row's value, in each of SQLite's types, or the input's bytes
// as the whole file), and the version its code declares in schema.py.
//
// What must hold: a version is given only for a whole number, and then it is
// that number; any file, a database or not, gives a version or nothing.
//
// Input: a byte choosing the form, then the value, the file or schema.py.

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/paths.h"
#include "fuzz_support.h"
#include "install/index_meta.h"

namespace {

using namespace tavrin;
using fuzz::broken;
namespace fs = std::filesystem;

std::optional<long long> whole(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A database with a meta table whose parser_version row holds the value as
// text, as a blob, as an integer or as a real.
void make_index(const fs::path& file, int type, std::string_view value) {
  std::error_code ignored;
  fs::remove(file, ignored);
  sqlite3* db = nullptr;
  sqlite3_open(path_to_utf8(file).c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE meta(key TEXT PRIMARY KEY, value)", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO meta VALUES('parser_version', ?)", -1, &insert, nullptr);
  const auto length = static_cast<int>(value.size());
  if (type == 0) sqlite3_bind_text(insert, 1, value.data(), length, SQLITE_TRANSIENT);
  if (type == 1) sqlite3_bind_blob(insert, 1, value.data(), length, SQLITE_TRANSIENT);
  if (type == 2) sqlite3_bind_int64(insert, 1, whole(value).value_or(static_cast<long long>(value.size())));
  if (type == 3) sqlite3_bind_double(insert, 1, static_cast<double>(value.size()) / 3.0);
  sqlite3_step(insert);
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("index_meta");
  if (size == 0) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  const std::string_view rest = input.substr(1);
  const int form = data[0] % 6;
  const fs::path index = scratch.root() / "index.db";

  if (form == 4) {
    scratch.file("index.db", rest);
    (void)install::built_parser_version(index);
  } else if (form == 5) {
    scratch.file("code/src/index/schema.py", rest);
    const auto declared = install::declared_parser_version(scratch.root() / "code");
    if (declared && rest.find("PARSER_VERSION") == std::string_view::npos) broken("a version no line declares", input);
    if (declared && *declared < 0) broken("a declared version below zero", input);
  } else {
    make_index(index, form, rest);
    const auto built = install::built_parser_version(index);
    if (form == 0 || form == 1) {
      // SQLite gives a text up to its first NUL.
      const auto expected = whole(rest.substr(0, rest.find('\0')));
      if (built != expected) broken("a version other than the row's whole number", input);
    }
    if (form == 2 && built != whole(rest).value_or(static_cast<long long>(rest.size())))
      broken("an integer row read as another number", input);
  }
  return 0;
}
