// What every 1C operation tool shares: the profile and the build a call runs
// with, the production guard, time stamps, file-name helpers, per-run log
// paths, and clipping of long text with a visible marker.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/yaml_result.h"
#include "runtime/runtime.h"
#include "onec/platform.h"
#include "secrets/secret_store.h"

namespace tavrin::tools {

struct Resolved {
  const Runtime& runtime;
  ProfileRecord profile;  // with secrets: for building command lines only
  onec::PlatformInstall platform;
};

// The runtime, the profile and the build for a call: the build pinned by
// `version`, else by the profile's `platform_version`, else the newest build
// that has the needed executable. ToolInputError when either is missing.
Resolved resolve(const Runtime& runtime, const std::string& profile_name, const std::optional<std::string>& version = std::nullopt,
                 onec::Capability capability = onec::Capability::designer);

// A profile marked as a working base: production is true, 1, "true", "True",
// "TRUE", "yes" or "1".
bool is_production(const ProfileRecord& profile);

// The outcome of the production check for one call.
struct ProductionGuard {
  std::optional<Value> refusal{};  // a whole error result to answer instead of running
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();  // merged into the tool's result
};

struct GuardRequest {
  bool execute = false;
  bool confirm_production = false;
  bool run = false;  // the tool's answer counts as a run or check
};

ProductionGuard production_guard(const Runtime& runtime, const std::string& profile_name, const ProfileRecord& profile, std::string_view tool,
                                 const GuardRequest& request);

// A caller's value that reaches a Windows command line verbatim (1cv8 keeps
// its own quoting, so arguments are not escaped there): a double quote or a
// line break in it could add keys of its own. The error result naming the
// argument when the value holds one, else none.
std::optional<Value> refuse_unsafe_argument(std::string_view name, std::string_view value);

// The stack's project slug, or null without one.
Value project_value(const Settings& settings);

// Local time as YYYYmmdd-HHMMSS.
std::string timestamp();
std::string timestamp(std::chrono::system_clock::time_point when);

// An identifier-safe slug: runs outside [A-Za-z0-9._-] become "-", "-" and "."
// stripped from both ends, lower case; "config" when nothing is left.
std::string slugify(std::string_view value);

// The name of a configuration source (a dump under data/configs and its
// registration at `onec`): `slugify` of the value, except that a value with
// no Latin letter or digit, which slugify folds to "config", keeps a suffix of
// its own digest ("config-1a2b3c4d"). Two profiles named only in Cyrillic
// would otherwise dump into one directory, and one would serve and load the
// other's configuration.
std::string source_slug(std::string_view value);

// A readable file-name stem (Cyrillic kept, at most 100 characters).
std::string file_stem(std::string_view value);

// The text fitted into `limit` characters keeping both ends, with a marker
// saying what was dropped (and where the full text is); the clip fields.
std::pair<std::string, nlohmann::ordered_json> clip(std::string_view text, long long limit,
                                                    const std::optional<std::string>& where = std::nullopt);

// What a reader that cannot hold a long text keeps of it: its first
// `limit / 2` characters, its last `limit - limit / 2`, and its length in
// characters and line breaks.
struct KeptEnds {
  std::string head{};
  std::string tail{};
  long long chars = 0;
  long long lines = 0;
};

// `clip` of a text longer than `limit` (above 0) from what was kept of it: the
// same answer `clip` gives for the whole text.
std::pair<std::string, nlohmann::ordered_json> clip_kept(const KeptEnds& kept, long long limit,
                                                         const std::optional<std::string>& where = std::nullopt);

// logs/<op>-<timestamp>.log under the stack root, made unique: a second run
// of the same operation within the same second gets "-2", "-3", ... so one
// run's log never overwrites another's.
std::filesystem::path log_path(const Runtime& runtime, std::string_view op);

}  // namespace tavrin::tools
