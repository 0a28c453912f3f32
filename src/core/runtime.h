// The one process-wide record every tool starts from: settings and layout now;
// the secret store and the audit log join it with the credentials subsystem.
// Set once by `init`, only read afterwards, so readers need no lock.
#pragma once

#include "core/layout.h"
#include "core/settings.h"

namespace tavrin {

struct Runtime {
  Settings settings;
  Layout layout;
};

// Builds the runtime (laying out the stack root), makes it the current one and
// returns it. A later call replaces the current runtime.
const Runtime& init(const Settings& settings);

// The current runtime; throws InternalError when `init` has not run.
const Runtime& get_runtime();

}  // namespace tavrin
