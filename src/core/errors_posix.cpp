#include <cerrno>

#include "core/errors.h"

namespace tavrin {

// Nothing on this system gives Windows codes; the standard category keeps the
// value comparable all the same.
std::error_code windows_error_code(unsigned long code) {
  return {static_cast<int>(code), std::system_category()};
}

std::error_code last_os_error() { return errno_code(errno); }

std::string os_error_text(std::error_code code) { return code.message(); }

}  // namespace tavrin
