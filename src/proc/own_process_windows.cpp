#include <windows.h>

#include "proc/own_process.h"

namespace tavrin::proc {

// Widens the system's DWORD id to the Pid used throughout.
Pid own_pid() { return static_cast<Pid>(GetCurrentProcessId()); }

}  // namespace tavrin::proc
