#pragma once
// Text helpers shared by the platform doubles: the platform compares keys,
// user names and options without regard to letter case, Cyrillic included,
// so lower-casing here knows the Russian alphabet as well as ASCII.

#include <string>
#include <string_view>
#include <vector>

namespace fake {

// Lower-cases ASCII and Cyrillic letters of a UTF-8 text; other bytes are kept.
std::string lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool istarts_with(std::string_view text, std::string_view prefix);

std::string trim(std::string_view text);
std::vector<std::string> split(std::string_view text, char separator);
// Splits at LF, CR LF or CR; a final line break gives no empty last line.
std::vector<std::string> split_lines(std::string_view text);
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Drops a leading UTF-8 byte-order mark.
std::string_view strip_bom(std::string_view text);
bool valid_utf8(std::string_view text);
// Number of code points in a UTF-8 text (columns are counted in characters).
std::size_t utf8_length(std::string_view text);

// A short stable digest of a file's bytes, the "version" a dump records.
std::string version_hash(std::string_view bytes);

}  // namespace fake
