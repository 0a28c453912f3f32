#include "core/owner_only.h"

namespace tavrin {

// The stack root's directories carry the access list; a new file inherits it.
void create_owner_only(const std::filesystem::path&) {}

}  // namespace tavrin
