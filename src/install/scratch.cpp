/*
 * Names scratch paths, removes them, and swaps a finished tree into place by renames.
 */
#include "install/scratch.h"

#include <cstdint>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"

namespace tavrin::install {

namespace fs = std::filesystem;

fs::path scratch_path(const fs::path& dir, std::string_view label, std::string_view suffix) {
  std::random_device source;
  // The cast comes before the shift, so the first draw fills the upper 32 bits and the second the
  // lower.
  const std::uint64_t draw = (std::uint64_t{source()} << 32) ^ source();
  return dir / path_from_utf8(fmt::format(".{}-{:016x}{}", label, draw, suffix));
}

void remove_quietly(const fs::path& path) {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

ScratchCleanup::~ScratchCleanup() {
  for (const auto& path : paths_) remove_quietly(path);
}

// Register a path before anything is written to it, so that a half-made file is removed too.
fs::path ScratchCleanup::add(fs::path path) {
  paths_.push_back(path);
  return path;
}

void swap_into_place(const fs::path& ready, const fs::path& place) {
  fs::path aside;
  if (exists_quietly(place)) {
    // Set aside in the same directory, so putting it back is a plain rename.
    aside = scratch_path(place.parent_path(), path_to_utf8(place.filename()) + ".old");
    fs::rename(place, aside);
  }
  try {
    fs::rename(ready, place);
  } catch (...) {
    if (!aside.empty()) fs::rename(aside, place);
    throw;
  }
  // Nothing happens here when `place` was free, since `aside` is then empty.
  remove_quietly(aside);
}

}  // namespace tavrin::install
