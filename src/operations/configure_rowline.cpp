/*
 * Generates rowline's config from the stored credential profiles and reports what changed against
 * the previous one. Names, records and variable names are checked before the write, so a refused
 * request leaves the old file as it was. After the write come the comparison, the warnings, the
 * audit record and the restart note.
 */
#include <algorithm>
#include <set>

#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "operations/profile_write.h"
#include "operations/server_setup.h"
#include "stack/restart_advice.h"
#include "stack/rowline_config.h"
#include "stack/secrets_env.h"

namespace tavrin::operations {

namespace rowline_config = stack::rowline_config;

Value configure_rowline(const Runtime& runtime, const ConfigureRequest& request) {
  const SecretStore& store = runtime.secrets;
  // A missing list and an empty one mean the same: use the whole store.
  const std::vector<std::string> names =
      request.profiles && !request.profiles->empty() ? *request.profiles : store.list_names();
  if (names.empty()) return error_result("no profiles to configure rowline with — create some with set_profile");
  if (request.default_alias && std::find(names.begin(), names.end(), *request.default_alias) == names.end())
    return error_result("default=" + quoted_literal(*request.default_alias) + " is not among the configured profiles (" +
                        quoted_list(names) + ") — rowline refuses a config whose default names no database");

  const auto config_file = runtime.layout.rowline_config();
  // Has to be read before the write below replaces the file, or the comparison would find no
  // removed databases and no previous default.
  const auto previous = rowline_config::read_previous(config_file);

  // Every profile is found before anything is written.
  std::vector<rowline_config::Profile> profiles;
  // Holds variable names, derived from the profile name alone, so the answer can list them without
  // showing a login.
  std::set<std::string> variables;
  for (const auto& name : names) {
    auto record = store.get(name);
    if (!record) return error_result(no_such_profile(name));
    profiles.push_back({name, std::move(*record)});
    const auto [user, password] = rowline_config::variables(name);
    variables.insert(user);
    variables.insert(password);
  }

  // Two profiles under one variable name would get each other's logins.
  try {
    // The set above would silently merge equal names, so a clash has to be caught separately, and
    // still before the write.
    secrets_env::require_distinct_keys(names);
  } catch (const ValueError& failure) {
    return error_result(failure.what());
  }

  const auto choice = rowline_config::choose_default(profiles, request.default_alias);
  // The chosen alias must be the name of one of these profiles, as the iterator is dereferenced
  // below to see whether its record is a test copy.
  const auto chosen = std::find_if(profiles.begin(), profiles.end(),
                                   [&](const rowline_config::Profile& profile) { return profile.name == choice.alias; });
  const Value document = rowline_config::document(profiles, choice.alias);
  rowline_config::write(config_file, document);

  const auto change = rowline_config::compare(previous, document);
  const auto warnings = rowline_config::warnings(change, choice.alias, rowline_config::is_test_copy(chosen->record));
  // Taken from the new document, so the audit record, the answer and the restart note name the
  // same databases.
  const auto databases = rowline_config::aliases(document);

  // Reached only after the write; the error returns above leave no audit record here.
  runtime.audit.record("configure_mcp_server",
                       {{"name", request.name},
                        {"databases", databases},
                        {"default", choice.alias},
                        {"removed", change.removed}},
                       "ok", "default=" + choice.alias + " (" + choice.reason + ")");

  Value result = {{"name", request.name},
                  {"config_file", path_to_utf8(config_file)},
                  {"databases", databases},
                  {"default", choice.alias},
                  {"default_source", choice.reason},
                  {"databases_removed", change.removed},
                  {"previous_default", change.previous_default},
                  {"warnings", warnings},
                  {"env_injected_at_start", variables}};
  result.update(stack::restart_note(runtime, "rowline", databases));
  return ok_result(result);
}

}  // namespace tavrin::operations
