// Files only their owner may read: logs and outputs that can hold what a
// command printed (a key, a password) are created so from the start, never
// opened to everyone first and narrowed after.
#pragma once

#include <filesystem>

namespace tavrin {

// Creates the file empty when it does not exist, readable and writable by its
// owner alone (on Windows it keeps what its directory hands down). An existing
// file is left as it is. Failures are left to the caller's own open.
void create_owner_only(const std::filesystem::path& file);

}  // namespace tavrin
