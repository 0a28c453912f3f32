#include "core/atomic_file.h"

#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace tavrin::atomic_file_detail {

// Drawn from the system's random source on every call rather than from a
// seeded generator: a forked child would repeat its parent's sequence.
std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::random_device source;
  const std::uint64_t draw = (std::uint64_t{source()} << 32) ^ source();
  std::filesystem::path temporary = path;
  temporary += fmt::format(".{:016x}.tmp", draw);
  return temporary;
}

}  // namespace tavrin::atomic_file_detail
