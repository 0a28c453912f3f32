// The one process-wide record every tool starts from: settings, layout, the
// secret store and the audit log. Set once by `init`, only read afterwards, so
// readers need no lock. The store and the log refer to the layout, so the
// record is neither copied nor moved.
#pragma once

#include "core/layout.h"
#include "core/run_log_names.h"
#include "core/settings.h"
#include "secrets/audit_log.h"
#include "secrets/secret_store.h"

namespace tavrin {

struct Runtime {
  // Creates the secret store and the audit log without touching the key or
  // any file: a host without a key still starts.
  explicit Runtime(const Settings& settings);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Settings settings;
  Layout layout;
  SecretStore secrets;
  AuditLog audit;
  // The one piece that changes after `init`; it guards itself.
  mutable RunLogNames log_names;
};

// Builds the runtime (laying out the stack root), makes it the current one and
// returns it. A later call replaces the current runtime.
const Runtime& init(const Settings& settings);

// The current runtime; throws InternalError when `init` has not run.
const Runtime& get_runtime();

}  // namespace tavrin
