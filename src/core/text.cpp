/*
 * Implements the shared text helpers on plain byte strings, with UTF-8 understood only where
 * characters matter. The trimming, splitting and first or last character functions copy no text:
 * they return views into their argument, so the caller's buffer has to outlive the result. The
 * hexadecimal, replacement and file reading functions return strings of their own. Larger helpers
 * are built from smaller ones, as last_line is from trim and split_lines, and no function keeps
 * state between calls.
 */
#include "core/text.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/utf8.h"

namespace tavrin {
namespace {

// The spaces trim_spaces takes off, in UTF-8: the ASCII kinds, the
// information separators, then the Unicode spaces.
constexpr std::array<std::string_view, 29> kSpaces = {
    " ",            "\t",           "\n",           "\v",           "\f",
    "\r",           "\x1c",         "\x1d",         "\x1e",         "\x1f",
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
};

// Gives the byte length of the space at the front, and 0 when there is none, which ends the loop
// in trim_spaces. No entry of kSpaces is a prefix or suffix of another, so the order of the table
// does not affect the result.
std::size_t leading_space(std::string_view text) {
  for (const auto space : kSpaces)
    if (text.starts_with(space)) return space.size();
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (const auto space : kSpaces)
    if (text.ends_with(space)) return space.size();
  return 0;
}

}  // namespace

std::string_view trim(std::string_view text) { return trim_back(trim_front(text)); }

std::string_view trim_front(std::string_view text) {
  // Text made up only of blanks finds no position and gives an empty view.
  const auto first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trim_back(std::string_view text) {
  const auto last = text.find_last_not_of(kBlanks);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim_spaces(std::string_view text) {
  while (const auto n = leading_space(text)) text.remove_prefix(n);
  while (const auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

std::string_view without_bom(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  return text;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string to_hex(std::span<const unsigned char> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // The bytes have to be unsigned: a negative char shifted right would give a negative index into
  // kDigits. The byte 0x2F becomes "2f".
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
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
    // Steps over the LF of a CR LF pair, which would otherwise count as another, empty line.
    // "a\r\nb\n" gives "a" and "b", while "\n\n" gives two empty lines.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (auto at = text.find_first_not_of(kBlanks); at != std::string_view::npos;) {
    // The last word may have no blank after it; min then turns npos into the text's size, and the
    // next search from there ends the loop.
    const auto end = std::min(text.find_first_of(kBlanks, at), text.size());
    words.push_back(text.substr(at, end - at));
    at = text.find_first_not_of(kBlanks, end);
  }
  return words;
}

std::string_view last_line(std::string_view text) {
  // Trimming first keeps blank lines at the end from being the last line. The second trim removes
  // the indentation of the line found: "a\n  b \n" gives "b".
  const auto trimmed = trim(text);
  const auto lines = split_lines(trimmed);
  return lines.empty() ? std::string_view{} : trim(lines.back());
}

std::string utf8_replaced(std::string_view bytes) {
  // Valid text is copied unchanged; only text with an invalid sequence goes through decoding and
  // encoding again.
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
    // A length of 0 still advances by one byte, so the loop cannot stall on it.
    at += length == 0 ? 1 : length;
  }
  return text.substr(0, at);
}

std::string_view last_characters(std::string_view text, std::size_t count) {
  // Counts the bytes that start a character: every byte but a continuation.
  std::size_t at = text.size();
  // Walks backwards, and a character counts only once its first byte is reached, so the cut never
  // falls between that byte and its continuations. For "aéb" and a count of 2 it passes "b" and
  // both bytes of "é" and returns "éb".
  for (std::size_t seen = 0; at > 0 && seen < count;) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
  }
  return text.substr(at);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  // The type is tested before ec, because status may set ec for a missing path too, and that case
  // has to return nothing instead of throwing.
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  if (ec) throw std::filesystem::filesystem_error("cannot read file", file, ec);
  // Caught here because on some platforms a directory can be opened as a stream, and the failure
  // would show only on reading.
  if (status.type() == std::filesystem::file_type::directory) {
    throw std::filesystem::filesystem_error("cannot read file", file,
                                            std::make_error_code(std::errc::is_a_directory));
  }
  // Binary mode keeps line ends as they are on Windows. An empty file gives an empty string, which
  // differs from the missing result. A file that vanishes after the status call fails to open and
  // throws.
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
