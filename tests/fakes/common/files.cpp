/*
 * Reads and writes whole files as raw bytes and reports failure through the return value, leaving
 * the reason out. JSON state goes through json_text, then write_file_atomic, which relies on
 * write_file for the temporary copy. Path conversions treat text as UTF-8 on every platform.
 */
#include "common/files.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

namespace fake {

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

bool write_file(const fs::path& path, std::string_view bytes) {
  // A failure here is not reported on its own, since opening the file below then fails.
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk shows in the stream state only after this.
  out.close();
  return static_cast<bool>(out);
}

bool write_file_atomic(const fs::path& path, std::string_view bytes) {
  std::random_device random;
  fs::path temporary = path;
  // The temporary stays in the target's directory because a rename cannot cross file systems, and
  // the random suffix keeps concurrent writers apart.
  temporary += ".tmp-" + std::to_string(random());
  if (!write_file(temporary, bytes)) return false;
  std::error_code error;
  fs::rename(temporary, path, error);
  if (!error) return true;
  fs::remove(temporary, error);
  return false;
}

std::vector<std::string> list_files(const fs::path& dir) {
  std::vector<std::string> files;
  std::error_code error;
  // The error-code forms keep a missing directory from throwing; it gives an empty list.
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file()) continue;
    files.push_back(text_of(it->path().lexically_relative(dir)));
  }
  // Directory iteration has no defined order, so sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<nlohmann::json> read_json(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  // With exceptions off, a syntax error comes back as a discarded value.
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool write_json_atomic(const fs::path& path, const nlohmann::json& value) {
  return write_file_atomic(path, json_text(value));
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string file_name_safe(std::string name) {
  for (char& c : name) {
    if (std::string_view(":/\\*?\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  return name;
}

fs::path path_of(std::string_view utf8) {
  // char8_t marks the bytes as UTF-8; a plain char string would be read in the ANSI code page on
  // Windows.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string text_of(const fs::path& path) {
  auto text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace fake
