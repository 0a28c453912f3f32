/*
 * Draws random names under the temporary directory until one is newly created, then ties that
 * directory's life to the object.
 */
#include "proc/scratch_directory.h"

#include <random>
#include <system_error>

#include <fmt/format.h>

namespace tavrin::proc {

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / fmt::format("tavrin-run-{:016x}", random());
    // False means the directory already exists; other failures throw, so only a taken name uses up
    // an attempt.
    if (!fs::create_directory(candidate)) continue;  // taken: draw another name
    path_ = candidate;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace);
    return;
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists),
                          "no free name for a temporary directory in " + base.string());
}

ScratchDirectory::~ScratchDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace tavrin::proc
