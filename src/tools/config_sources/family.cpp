/*
 * Holds the steps shared by the tools that dump a configuration: reading a call's arguments into a
 * request, settling the slug and the directory, running the designer batch and shaping the answer.
 * The slug has to be settled first, because the registration is looked up by its normalised form.
 * The directory then goes to the run, and the run's result into the answer. No state is kept here
 * between calls.
 */
#include "tools/config_sources/family.h"

#include <chrono>

#include "core/paths.h"
#include "onec/designer.h"
#include "sources/onec_configs.h"
#include "tools/dump_places.h"

namespace tavrin::tools {

std::string slug_of(const ConfigSourceRequest& request) {
  // An empty slug counts as not given: with slug "" and profile "Trade Base" the result is
  // "trade-base".
  return source_slug(request.slug && !request.slug->empty() ? *request.slug : request.profile);
}

std::string config_source_dir(const Runtime& runtime, const std::string& slug, const std::optional<std::string>& dest) {
  // An explicit directory wins even over a registration. When prepare_config_source then registers
  // the dump, this path is what it stores under the slug.
  if (dest && !dest->empty()) return path_to_utf8(stack_path(runtime, *dest));
  if (auto registered = sources::registered_path(runtime.layout.onec_configs_yaml(), slug))
    return path_to_utf8(stack_path(runtime, *registered));
  return path_to_utf8(runtime.layout.config_source_dir(slug));
}

ConfigSourceRequest config_source_request(const Args& args) {
  return {.profile = args.text("profile"),
          .slug = args.optional_text("slug"),
          .extension = args.optional_text("extension"),
          .dest = args.optional_text("dest"),
          .platform_version = args.optional_text("platform_version"),
          .execute = args.flag("execute")};
}

std::vector<Param> config_source_params(std::vector<Param> own) {
  std::vector<Param> params{
      {"profile", ParamType::text, "Credential profile naming the infobase to dump", true},
      {"slug", ParamType::text,
       "Name of the configuration at the onec server (default: the profile name); its dump lives where it is"
       " registered, else in data/configs/<slug>"},
      {"extension", ParamType::text, "Dump this extension instead of the main configuration"},
  };
  params.insert(params.end(), own.begin(), own.end());
  params.push_back({"dest", ParamType::text, "Dump directory to use instead of the slug's"});
  params.push_back({"platform_version", ParamType::text,
                    "Platform build to run with, by version prefix; wins over the profile's pin"});
  // Not required and true by default, so a call that leaves it out runs the dump.
  params.push_back({"execute", ParamType::boolean, "Run it (false: only show the command); the dump only reads the base",
                    false, true});
  return params;
}

onec::CommandResult run_dump(const Resolved& resolved, std::string_view op, const proc::Argv& batch,
                             const std::string& config_dir, bool execute, const Value& audit_args) {
  // A full dump of a large configuration takes well over half an hour.
  const auto result =
      onec::run_designer(resolved.platform, resolved.profile, batch, log_path(resolved.runtime, op),
                         {.timeout = std::chrono::seconds(3600), .execute = execute, .artifact = config_dir});
  // A dry run counts as fine whatever its success field holds. After a real run only a success
  // equal to true does, so an outcome that was never set is recorded as an error.
  const bool fine = !result.executed || result.success == true;
  resolved.runtime.audit.record(op, audit_args, fine ? "ok" : "error", result.executed ? "" : "dry-run");
  return result;
}

Value dump_answer(const std::string& profile, const std::string& slug, const std::string& config_dir,
                  const onec::CommandResult& result) {
  Value answer = ok_result({{"profile", profile}, {"slug", slug}, {"config_dir", config_dir}});
  // Held in a variable because items() refers to the object it walks, which must outlive the loop.
  const Value mapping = result.to_mapping();
  // Merged last, so where the mapping carries a key already set above, the run's value wins.
  for (const auto& [key, value] : mapping.items()) answer[key] = value;
  return answer;
}

Family config_source_tools() {
  return {prepare_config_source_tool(), update_config_source_tool(), list_config_sources_tool(),
          provision_syntax_docs_tool()};
}

}  // namespace tavrin::tools
