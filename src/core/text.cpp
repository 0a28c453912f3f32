#include "core/text.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/utf8.h"

namespace tavrin {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::string_view last_line(std::string_view text) {
  const auto trimmed = trim(text);
  const auto lines = split_lines(trimmed);
  return lines.empty() ? std::string_view{} : trim(lines.back());
}

std::string utf8_replaced(std::string_view bytes) {
  if (!utf8::first_invalid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  utf8::append(out, utf8::decode(bytes));
  return out;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    const auto [code, length] = utf8::decode_one(text, at);
    at += length == 0 ? 1 : length;
  }
  return text.substr(0, at);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec) throw std::filesystem::filesystem_error("cannot read file", file, ec);
  if (status.type() == std::filesystem::file_type::directory) {
    throw std::filesystem::filesystem_error("cannot read file", file,
                                            std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream.is_open()) {
    throw std::filesystem::filesystem_error("cannot read file", file,
                                            std::make_error_code(std::errc::permission_denied));
  }
  std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) {
    throw std::filesystem::filesystem_error("cannot read file", file, std::make_error_code(std::errc::io_error));
  }
  return bytes;
}

}  // namespace tavrin
