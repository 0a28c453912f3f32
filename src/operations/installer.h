// The bootstrap installer behind provision_bundle (and the operator's
// `install`): one install profile stood up on a host by driving the
// per-server tools in order — install, configure, register, optionally
// start — then the program itself and the stack's boot entry. `plan`
// describes every step and changes nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "install/install_context.h"
#include "install/install_profiles.h"
#include "core/progress.h"
#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

struct BundleRequest {
  std::string profile;
  std::optional<std::filesystem::path> bundle_dir{};
  std::optional<std::string> base_url{};
  bool start = false;
  bool autostart = true;
  StepProgress progress{};
};

// The plan mapping: profile, rag, execute false, platform, deps_from,
// components, steps (numbered by seq), project, ports and, on a fresh
// stack whose ports are taken, port_conflict. Manifest failures reach the caller.
Value bundle_plan(const Runtime& runtime, const install::Profile& profile, const BundleRequest& request,
                  const install::TextFetch& fetch = {});

// Runs the steps: secrets state, portable Python, models, the interpreter
// check (a mismatch stops everything before anything is installed), the
// program itself, each server's actions, the boot entry. No step's failure
// reaches the caller; manifest failures do.
Value bundle_execute(const Runtime& runtime, const install::Profile& profile, const BundleRequest& request,
                     const install::TextFetch& fetch = {});

}  // namespace tavrin::operations
