// What every tool and operator command works with: the settings, the stack
// root's layout, the secret store and the audit log. The composition root
// opens one and hands it down by reference; nothing reaches it through a
// global. The store and the log refer to the layout, so the record is neither
// copied nor moved.
#pragma once

#include <memory>
#include <string_view>

#include "core/layout.h"
#include "core/run_log_names.h"
#include "core/settings.h"
#include "secrets/audit_log.h"
#include "secrets/masking.h"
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
  // The one piece that changes while serving; it guards itself.
  mutable RunLogNames log_names;
};

// Builds the runtime and lays out its stack root. Throws
// std::filesystem::filesystem_error when the root cannot be created.
std::unique_ptr<Runtime> open_runtime(const Settings& settings);

// The text with every secret value this stack knows masked.
Scrubbed scrub_text(const Runtime& runtime, std::string_view text);

}  // namespace tavrin
