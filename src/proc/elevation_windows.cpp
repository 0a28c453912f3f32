#include <windows.h>

#include <shlobj.h>

#include "proc/elevation.h"

namespace tavrin::proc {

// The shell's own test: a member of Administrators whose token is elevated.
// It answers false when the check itself fails.
bool is_admin() { return IsUserAnAdmin() != FALSE; }

}  // namespace tavrin::proc
