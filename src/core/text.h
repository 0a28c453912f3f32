// Small text helpers shared across subsystems: trimming, line splitting,
// byte-order marks, hexadecimal, UTF-8 with replacement, and reading a whole
// file.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr std::string_view kBlanks = " \t\r\n\v\f";
// The byte-order marks a file may start with.
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
inline constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
inline constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// The text without a leading UTF-8 byte-order mark.
std::string_view without_bom(std::string_view text);

// Without leading and trailing ASCII white space (kBlanks).
std::string_view trim(std::string_view text);
// Without leading ASCII white space only.
std::string_view trim_front(std::string_view text);
// Without trailing ASCII white space only.
std::string_view trim_back(std::string_view text);

// Without leading and trailing white space as a person's copy from a document
// brings it along: the ASCII kinds, the information separators and the
// Unicode spaces (no-break, en, em, ideographic, ...), in UTF-8.
std::string_view trim_spaces(std::string_view text);

// Whether the text is not empty and every byte of it is an ASCII digit.
bool all_digits(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::span<const unsigned char> bytes);
std::string to_hex(std::string_view bytes);

// The lines of the text; LF, CR LF and CR each end a line. A final line end
// opens no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The runs of characters between ASCII white space (kBlanks), as the
// columns of a command's table output are separated.
std::vector<std::string_view> split_words(std::string_view text);

// The last line of the trimmed text (empty for empty text).
std::string_view last_line(std::string_view text);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_replaced(std::string_view bytes);

// The first `count` code points of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);
// The last `count` code points of UTF-8 text.
std::string_view last_characters(std::string_view text, std::size_t count);

// The whole file; nothing when it does not exist. Other failures to read
// throw std::filesystem::filesystem_error.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

}  // namespace tavrin
