#pragma once
// CREATEINFOBASE mode of the fake 1cv8: a new, empty base from a connection
// string, and with /AddToList an entry in the user's infobase list.

#include "session.h"

namespace fake1cv8 {

int run_createinfobase(Session& session);

}  // namespace fake1cv8
