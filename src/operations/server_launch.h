// What the run tools share about launching one stack server: its command
// line, its environment, the keys that tell a client where it serves, and
// which names the tools take at all.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/transport.h"
#include "core/yaml_result.h"
#include "proc/process.h"
#include "runtime/runtime.h"
#include "stack/registry.h"
#include "stack/server_facts.h"

namespace tavrin::operations {

// The start token's variable in a server's environment.
inline constexpr std::string_view TOKEN_VARIABLE = "TV_SECRETS_TOKEN";

struct ServerLaunch {
  const stack::ServerEntry* entry = nullptr;
  std::filesystem::path server_dir{};
  int port = 0;  // 0: the server binds no port
  std::string host{};
  proc::Argv argv{};
};

// The command line of a registry server: the port given, else the stack's
// port for it, else its default (0 for one that binds nothing); the host
// given, else `bind_host`; for a `rowline` that takes them, the
// credential-command flags. Throws ToolInputError "unknown server '<name>'"
// for any other name, before a path is made of it.
ServerLaunch run_argv_for(const Runtime& runtime, std::string_view name, std::optional<int> port,
                          const std::optional<std::string>& host);

// A copy of the program's own environment without a start token (an
// inherited one must never reach a server), plus TV_<SLUG>_USER and
// TV_<SLUG>_PASS for each of `credentials`.
proc::Environment env_for(const stack::CredentialMap& credentials);

// Where a client reaches the server, merged into `result`: nothing without a
// port; for `onec` an `endpoint_note` (one endpoint per configuration), for
// the others `url`.
void add_endpoint(Value& result, const Runtime& runtime, std::string_view name, const std::string& host, int port);

// The names `stop_service` and `service_status` take: a registry name or the
// program's own (its `relay_name` setting, which names its pid file). Anything
// else, a path above all, is refused before a file is touched:
// ToolInputError.
void require_service_name(const Runtime& runtime, std::string_view name);

}  // namespace tavrin::operations
