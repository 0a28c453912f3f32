// The parser versions of the syntax server's search index: the one an index
// was built with (its SQLite `meta` table) and the one a tree of the
// server's code declares. The server rebuilds its index itself when they
// differ; the updater compares them to decide whether an index kept across
// an update must be rebuilt for the new parser's fixes to show.
#pragma once

#include <filesystem>
#include <optional>

namespace tavrin::install {

// The value of the `meta` row "parser_version" of the index, opened
// read-only; nothing when the file, the table or the row is missing or the
// value is no whole number.
std::optional<long long> built_parser_version(const std::filesystem::path& index_db);

// The number of the first line of <code_dir>/src/index/schema.py that begins
// "PARSER_VERSION", then optional blanks, "=", optional blanks and digits;
// nothing when there is no such file or line.
std::optional<long long> declared_parser_version(const std::filesystem::path& code_dir);

}  // namespace tavrin::install
