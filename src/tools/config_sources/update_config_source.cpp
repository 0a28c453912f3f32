#include <fmt/format.h>

#include "core/fs_query.h"
#include "core/paths.h"
#include "sources/onec_configs.h"
#include "tools/config_sources/family.h"
#include "tools/designer_step.h"

namespace tavrin::tools {

namespace {

// What the caller may have meant instead: where the slug is registered when
// it is, else the slugs that are.
std::string missing_hint(const Runtime& runtime, const std::string& slug) {
  const auto config_file = runtime.layout.onec_configs_yaml();
  if (auto registered = sources::registered_path(config_file, slug))
    return fmt::format(" (registered in onec.configs.yaml as {}, and that directory is gone)", *registered);
  std::string names;
  for (const auto& entry : sources::list_onec_configs(config_file)) {
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) continue;
    names += (names.empty() ? "" : ", ") + name->get<std::string>();
  }
  return " — known slugs: " + (names.empty() ? std::string("none") : names);
}

}  // namespace

// Only objects whose version changed since the dump's ConfigDumpInfo.xml are
// written again; an agent refreshes right before loading from the dump, since
// a stale dump loads objects as they were at dump time.
Value update_config_source(const Runtime& runtime, const ConfigSourceRequest& request, bool force) {
  const std::string extension = request.extension.value_or("");
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, request.profile, request.platform_version);
    const std::string slug = slug_of(request);
    const std::string config_dir = config_source_dir(runtime, slug, request.dest);
    if (auto refusal = refuse_unsafe_argument("config_dir", config_dir)) return *refusal;
    // Checked in a dry run too: an incremental dump of nothing cannot succeed.
    if (!is_directory_quietly(path_from_utf8(config_dir)))
      return error_result(fmt::format(
          "no existing export for slug '{}' at {}{}. Run prepare_config_source first, or pass dest={}.", slug,
          config_dir, missing_hint(runtime, slug), config_dir));

    proc::Argv batch{"/DumpConfigToFiles", config_dir, "-update"};
    // The platform then falls back to a full dump when the dump's format version differs.
    if (force) batch.push_back("-force");
    if (!extension.empty()) batch.insert(batch.end(), {"-Extension", extension});
    const auto result = run_dump(resolved, "update_config_source", batch, config_dir, request.execute,
                                 {{"profile", request.profile}, {"slug", slug}, {"execute", request.execute}});
    return dump_answer(request.profile, slug, config_dir, result);
  });
}

Tool update_config_source_tool() {
  return {"update_config_source",
          "Refresh an existing configuration dump incrementally (/DumpConfigToFiles -update: only objects changed"
          " since the dump are written again), in place where the slug is registered. Runs by default (it only"
          " reads the base); refresh right before loading from the dump.",
          config_source_params({
              {"force", ParamType::boolean, "Fall back to a full dump when the dump's format version differs (-force)",
               false, false},
          }),
          true,
          [](const Runtime& runtime, const Args& args) {
            return update_config_source(runtime, config_source_request(args), args.flag("force"));
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::profile,
           .title = "Refresh a configuration source",
           .outputs = command_run_outputs(
               {{"slug", OutputType::text}, {"config_dir", OutputType::text}, {"artifact", OutputType::text}})}};
}

}  // namespace tavrin::tools
