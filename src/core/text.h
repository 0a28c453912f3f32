// Small text helpers shared across subsystems: trimming, line splitting,
// UTF-8 with replacement, and reading a whole file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr std::string_view kBlanks = " \t\r\n\v\f";
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

// The lines of the text; LF, CR LF and CR each end a line. A final line end
// opens no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The last line of the trimmed text (empty for empty text).
std::string_view last_line(std::string_view text);

// The bytes as UTF-8, every invalid sequence replaced by U+FFFD.
std::string utf8_replaced(std::string_view bytes);

// The first `count` code points of UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count);

// The whole file; nothing when it does not exist. Other failures to read
// throw std::filesystem::filesystem_error.
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

}  // namespace tavrin
