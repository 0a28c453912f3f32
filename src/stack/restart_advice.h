// Whether a running stack server has to be restarted for a new configuration
// or new credentials to take effect, and what to do instead where something
// else works. `onec` and `rowline` read their configuration only at start;
// `rowline` also takes its credentials from an environment fixed at start,
// so its own reload_config re-reads the file but not the passwords, unless
// it was started with the credential command (secrets_env.h), which fetches
// the current ones on every reload. What a rowline start received is known
// from the fingerprints its start record keeps (server_facts.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "proc/process.h"

namespace tavrin {
struct Runtime;
}

namespace tavrin::stack {

// The text that opens the restart note of a server reading its
// configuration only at start; nothing for any other server.
std::optional<std::string_view> read_at_start_text(std::string_view name);

// What the running rowline `pid` lacks of the current credentials of the
// profiles `names`: {new, changed} (sorted; a profile with no current
// credentials counts as changed), or {unknown: <reason>} when its start
// record for this pid keeps no `credentials` mapping. Throws
// SecretStoreError when the store cannot be opened.
nlohmann::ordered_json credentials_behind(const Runtime& runtime, proc::Pid pid, std::vector<std::string> names);

// Whether rowline's reload_config can apply a new configuration instead of a
// restart: the result keys, and the hint (beginning with a blank) that ends
// the restart note.
struct ReloadVerdict {
  nlohmann::ordered_json keys = nlohmann::ordered_json::object();
  std::string hint;
};
ReloadVerdict reload_verdict(const Runtime& runtime, proc::Pid pid, const std::vector<std::string>& names);

// The keys appended to a configuration answer for `name`: none unless it
// reads its configuration only at start and runs; else restart_required,
// for rowline the reload verdict's keys, and restart_note.
nlohmann::ordered_json restart_note(const Runtime& runtime, std::string_view name,
                                    const std::vector<std::string>& databases);

// For a changed login or password of `profile`: the keys telling that a
// running rowline serving it still holds the previous credentials
// (rowline_reload_required or rowline_restart_required, and rowline_note),
// or none.
nlohmann::ordered_json rowline_credentials_note(const Runtime& runtime, const std::string& profile);

}  // namespace tavrin::stack
