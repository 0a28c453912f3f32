#include <cerrno>

#include "core/errors.h"

namespace tavrin {

std::error_code last_os_error() { return errno_code(errno); }

}  // namespace tavrin
