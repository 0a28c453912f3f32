// The program's own executable replaced by the release host's build while it
// runs. A running executable cannot be overwritten on Windows, but it can be
// renamed within its directory: the current file moves aside to
// "<name>.old" and the new one takes its name, so the running process keeps
// executing the moved file and the next start runs the new build. Nothing
// is restarted here: that would end the process serving the very request.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "install/manifest.h"

namespace tavrin::install {

struct SelfUpdateRequest {
  std::string base_url;
  bool execute = false;
  std::filesystem::path binary{};  // empty: the running executable
  // The options that give the restarted program this stack's settings
  // ("--config", the file, or "--stack-root", the root), shown in `restart`.
  std::vector<std::string> settings_arguments{};
};

// The mapping: action "self-update", binary, url, installed_sha256,
// release_sha256, then `already_current`, a dry run's detail, `error` with
// "the running binary was not touched", or `replaced`, `previous_binary`,
// `restart` and the detail that the new build is not running yet. Before the
// swap the downloaded file ("<name>.new" beside the executable) must match
// the manifest's digest (an entry without one is refused), gets the running
// executable's permission bits, and must run: its `--version` names itself
// with the release digest. ManifestError never escapes (it is the `error`);
// a release host that cannot be reached does (WebError).
nlohmann::ordered_json self_update(const SelfUpdateRequest& request, const TextFetch& fetch = {});

// Removes what an earlier self-update set aside ("<name>.old", "<name>.old2")
// beside the running executable, quietly: on Windows the old file of a
// process still running cannot be removed yet, and stays for the next start.
void remove_set_aside_executables();

}  // namespace tavrin::install
