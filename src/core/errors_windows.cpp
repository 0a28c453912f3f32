#include <windows.h>

#include "core/errors.h"

namespace tavrin {

std::error_code last_os_error() { return windows_error_code(GetLastError()); }

}  // namespace tavrin
