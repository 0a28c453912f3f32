#include "core/file_release.h"

namespace tavrin {

// The output files this serves are plain (not sparse) files there; making
// them sparse first would cost every writer, so the space comes back when the
// file is deleted.
void release_file_prefix(const std::filesystem::path&, std::uintmax_t) {}

}  // namespace tavrin
