// What the install, configure and run tools share about a running stack
// server: whether it runs, what a restart does to the sessions through it,
// and the credentials `rowline` is given at start, as fingerprints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "proc/process.h"
#include "stack/secrets_env.h"

namespace tavrin {
struct Runtime;
}

namespace tavrin::stack {

// Whether the server is installed: its environment's interpreter exists
// (a directory without one is a failed or half-made install).
bool is_installed(const Runtime& runtime, std::string_view name);

// The recorded pid of a server (etc/<name>.pid) when that process is alive
// and is the one the pid file was written for; nothing otherwise.
std::optional<proc::Pid> running(const Runtime& runtime, std::string_view name);

// What stopping `name` does to the MCP sessions through it. The program's
// own local name "tavrin" is known at the relay under its relay name.
std::string session_warning(const Runtime& runtime, std::string_view name);

// Profile name -> (1C user, password): the stored profiles whose placeholder
// names occur in the current rowline.config.json, missing values empty.
// Throws SecretStoreError when the store cannot be opened (and the
// configuration names a credential).
using CredentialMap = std::map<std::string, secrets_env::Credentials>;
CredentialMap current_rowline_credentials(const Runtime& runtime);

// Profile name -> keyed fingerprint of "<user>\0<password>": what a start
// record may keep of the credentials.
nlohmann::ordered_json credential_prints(const Runtime& runtime, const CredentialMap& credentials);

}  // namespace tavrin::stack
