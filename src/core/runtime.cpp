#include "core/runtime.h"

#include <memory>

#include "core/errors.h"
#include "secrets/masking.h"

namespace tavrin {
namespace {

// The process's one runtime. Written by `init` before any tool runs and only
// read afterwards, so it needs no lock.
std::unique_ptr<const Runtime> current_runtime;

}  // namespace

Runtime::Runtime(const Settings& given)
    : settings(given),
      layout(given.stack_root),
      secrets(layout.secrets_file(), settings.secret_backend),
      // Each finished audit line is masked with every secret value this stack
      // knows: its store's passwords, its connector token, the environment's.
      audit(layout.audit_log(), [this] { return collect(layout, secrets); }) {}

const Runtime& init(const Settings& settings) {
  auto runtime = std::make_unique<Runtime>(settings);
  runtime->layout.ensure();
  current_runtime = std::move(runtime);
  return *current_runtime;
}

const Runtime& get_runtime() {
  if (!current_runtime) throw InternalError("runtime is not initialised: init() has not run");
  return *current_runtime;
}

}  // namespace tavrin
