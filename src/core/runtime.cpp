#include "core/runtime.h"

#include <memory>

#include "core/errors.h"

namespace tavrin {
namespace {

// The process's one runtime. Written by `init` before any tool runs and only
// read afterwards, so it needs no lock.
std::unique_ptr<const Runtime> current_runtime;

}  // namespace

const Runtime& init(const Settings& settings) {
  auto runtime = std::make_unique<Runtime>(Runtime{settings, Layout(settings.stack_root)});
  runtime->layout.ensure();

  // The secret store (over layout.secrets_file(), with settings.secret_backend)
  // and the audit log (over layout.audit_log(), masking the stack's known
  // secrets) are created here once the credentials subsystem exists. Creating
  // them must not fetch a key: a host without one still starts.

  current_runtime = std::move(runtime);
  return *current_runtime;
}

const Runtime& get_runtime() {
  if (!current_runtime) throw InternalError("runtime is not initialised: init() has not run");
  return *current_runtime;
}

}  // namespace tavrin
