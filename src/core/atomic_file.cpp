#include "core/atomic_file.h"

#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace tavrin {
namespace fs = std::filesystem;
namespace {

// A name of its own per write, so two threads writing the same file at once
// never share (and interleave in) one temporary file.
fs::path temporary_sibling(const fs::path& path) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  fs::path temporary = path;
  temporary += fmt::format(".{:016x}.tmp", random());
  return temporary;
}

[[noreturn]] void fail(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot write file", path, std::error_code(error, std::generic_category()));
}

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = temporary_sibling(path);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) fail(temporary, errno ? errno : EIO);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      const int error = errno ? errno : EIO;
      std::error_code ignored;
      fs::remove(temporary, ignored);
      fail(temporary, error);
    }
  }
  std::error_code renamed;
  fs::rename(temporary, path, renamed);
  if (!renamed) return;
  std::error_code ignored;
  fs::remove(temporary, ignored);
  throw fs::filesystem_error("cannot write file", temporary, path, renamed);
}

}  // namespace tavrin
