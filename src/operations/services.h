// Starting an installed stack server as a background process of its own,
// which the start_service tool, the installer, the stack start and the
// updater all go through.
#pragma once

#include <optional>
#include <string>

#include "core/yaml_result.h"
#include "runtime/runtime.h"

namespace tavrin::operations {

struct StartRequest {
  std::string name;
  std::optional<int> port{};         // absent: the stack's port for the server
  std::optional<std::string> host{};  // absent: bind_host
  std::optional<long long> wait{};   // seconds; absent: the server's start timeout; 0 or less: no wait
  bool execute = true;
};

// A server started detached: the port waited for, its log tail on failure;
// for rowline the credentials in its environment and a fresh start token.
Value start_service(const Runtime& runtime, const StartRequest& request);

// What a caller that starts servers as one step of its own (the installer,
// the stack start, the updater) reports of `start_service(name)`: status,
// pid, error and log_tail, each null when the answer has none; a failure
// escaping it is status "error" with its message.
Value start_outcome(const Runtime& runtime, const std::string& name);

}  // namespace tavrin::operations
