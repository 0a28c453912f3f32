#pragma once
// ENTERPRISE mode of the fake 1cv8: opens the base like the client does and
// runs the external data processor named by /Execute, which for the fake is
// a tiny script (see the README): write a report, print, sleep, hang, exit.

#include "session.h"

namespace fake1cv8 {

int run_enterprise(Session& session);

}  // namespace fake1cv8
