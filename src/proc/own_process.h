// This program's own process, named so that another run of it can tell
// whether it is still the one that was running: its id together with its
// start identity, which a later process reusing the id does not share.
#pragma once

#include <string>

#include "proc/process.h"

namespace tavrin::proc {

Pid own_pid();

// "<pid>:<start identity>" of this process.
std::string own_instance();
// Whether the process an `own_instance()` text names is still running.
bool instance_alive(const std::string& instance);

}  // namespace tavrin::proc
