/*
 * Decides what survives when a server's code is replaced and whether its configuration should then
 * be generated again. The decision pairs a yes or no with a reason, and its checks run from
 * general to specific: unknown names and the connector are refused first, then syntax and rowline
 * have their own conditions. Whatever passes them all is configured, with an empty reason.
 */
#include <fmt/format.h>

#include "core/errors.h"
#include "install/index_meta.h"
#include "operations/updater.h"
#include "stack/registry.h"

namespace tavrin::operations {

// An unknown name still keeps .env, and .venv if asked; only the registry's extra paths are
// missing.
std::vector<std::string> preserved_paths(std::string_view name, bool keep_venv) {
  std::vector<std::string> paths;
  if (keep_venv) paths.emplace_back(".venv");
  paths.emplace_back(".env");
  if (const auto* entry = stack::get(name))
    for (const auto& path : entry->preserve) paths.push_back(path);
  return paths;
}

ConfigureDecision configure_decision(const Runtime& runtime, std::string_view name,
                                     const std::vector<std::string>& kept,
                                     const std::optional<std::filesystem::path>& code_dir) {
  if (!stack::get(name))
    return {false, fmt::format("'{}' is not a known server — the tavrin has no configure routine for it", name)};
  if (name == "connector") return {false, "the connector has no generated config of its own"};

  // A prefix match, so a kept "data/index.db-wal" counts too. If no index was kept, syntax falls
  // through to the final yes and gets one built.
  if (name == "syntax" &&
      std::any_of(kept.begin(), kept.end(), [](const std::string& path) { return path.starts_with("data/index.db"); })) {
    const auto server_dir = runtime.layout.server_dir(std::string(name));
    const auto built = install::built_parser_version(server_dir / "data" / "index.db");
    const auto current = code_dir ? install::declared_parser_version(*code_dir) : std::nullopt;
    // Only an index known to be older forces the costly rebuild: built 3 against current 4 says
    // yes, 4 against 4 says no. If either version is unknown, the index stays.
    if (built && current && *built < *current)
      return {true, fmt::format("the kept index was built by parser {} and the new code has parser {}: configure "
                                "rebuilds it (build + embed, ~25 min on the reference host) so the corrected data "
                                "appears",
                                *built, *current)};
    std::string reason =
        "the SQLite index was carried over — configure would rebuild it (build + embed); pass reconfigure=true after "
        "re-staging a .hbk";
    if (!code_dir)
      reason += "; whether the new code's parser is newer than the index's is checked once the code is fetched";
    else if (built && current)
      reason += fmt::format("; the index is current (parser {})", *built);
    return {false, reason};
  }

  if (name == "rowline") {
    try {
      if (runtime.secrets.profiles().empty()) return {false, "no credential profiles — nothing to generate a config from"};
    } catch (const SecretStoreError& failure) {
      // An unreadable store becomes a refusal with its cause, so the caller gets a decision
      // instead of this exception.
      return {false, fmt::format("secrets.enc cannot be read: {}", failure.what())};
    }
  }
  return {true, ""};
}

}  // namespace tavrin::operations
