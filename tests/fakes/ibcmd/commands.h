#pragma once
// The `infobase` subcommands of the fake ibcmd, each working on the call's
// database and logging what it did; the table that maps words to them is in
// main.cpp.

#include "call.h"

namespace fakeibcmd {

int infobase_create(Call& call);
int infobase_dump(Call& call);
int infobase_restore(Call& call);
int config_load(Call& call);
int config_apply(Call& call);
int config_export(Call& call);
int extension_create(Call& call);

}  // namespace fakeibcmd
