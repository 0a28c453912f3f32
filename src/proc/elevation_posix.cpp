/*
 * Answers from the effective user id, so a set-user-id start counts.
 */
#include <unistd.h>

#include "proc/elevation.h"

namespace tavrin::proc {

bool is_admin() { return ::geteuid() == 0; }

}  // namespace tavrin::proc
