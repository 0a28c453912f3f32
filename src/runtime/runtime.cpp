#include "runtime/runtime.h"

namespace tavrin {

Runtime::Runtime(const Settings& given)
    : settings(given),
      layout(given.stack_root),
      secrets(layout.secrets_file(), settings.secret_backend),
      // Each finished audit line is masked with every secret value this stack
      // knows: its store's passwords, its connector token, the environment's.
      audit(layout.audit_log(), [this] { return collect(layout, secrets); }) {}

std::unique_ptr<Runtime> open_runtime(const Settings& settings) {
  auto runtime = std::make_unique<Runtime>(settings);
  runtime->layout.ensure();
  return runtime;
}

Scrubbed scrub_text(const Runtime& runtime, std::string_view text) {
  return scrub_text(runtime.layout, runtime.secrets, text);
}

}  // namespace tavrin
