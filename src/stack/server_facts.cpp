#include "stack/server_facts.h"

#include "core/fs_query.h"
#include "runtime/runtime.h"
#include "stack/naming.h"
#include "stack/service_record.h"

namespace tavrin::stack {

bool is_installed(const Runtime& runtime, std::string_view name) {
  return exists_quietly(proc::venv_python(runtime.layout.server_dir(std::string(name))));
}

std::optional<proc::Pid> running(const Runtime& runtime, std::string_view name) {
  const auto etc = runtime.layout.etc_dir();
  const auto pid = service::read_pid(etc, name);
  if (!pid || !proc::pid_alive(*pid) || !service::written_for(etc, name, *pid)) return std::nullopt;
  return pid;
}

std::string session_warning(const Runtime& runtime, std::string_view name) {
  if (name == "connector") {
    return "The connector carries the relay tunnel: while it is down every server of this stack — this tavrin "
           "included — is unreachable through the relay, so start it again in the same breath.";
  }
  const std::string public_name =
      name == "tavrin" ? tavrin_relay_name(runtime.settings) : relay_name(runtime.settings, name);
  return "Every client connected to " + public_name +
         " loses its MCP session at the restart: its next call fails with 'Session terminated' or 'Could not find "
         "session' until it reconnects. If you use " +
         public_name +
         "'s tools yourself, do not retry them — reconnect, or finish the turn and ask for a reconnect.";
}

CredentialMap current_rowline_credentials(const Runtime& runtime) {
  // A configuration that names no credential needs no store: a host without
  // a store key can still run such a rowline.
  const auto names = secrets_env::referenced(runtime.layout.rowline_config());
  if (names.empty()) return {};
  return secrets_env::credentials_for(runtime, names);
}

nlohmann::ordered_json credential_prints(const Runtime& runtime, const CredentialMap& credentials) {
  auto prints = nlohmann::ordered_json::object();
  for (const auto& [profile, pair] : credentials) {
    std::string joined = pair.user;
    joined.push_back('\0');
    joined += pair.password;
    prints[profile] = runtime.secrets.fingerprint(joined);
  }
  return prints;
}

}  // namespace tavrin::stack
