// Whether this process may change machine-wide things such as the boot entry:
// an administrator on Windows, the effective user id 0 elsewhere.
#pragma once

namespace tavrin::proc {

// False whenever the system cannot tell.
bool is_admin();

}  // namespace tavrin::proc
