#include "tools/source_load/family.h"

#include <fmt/format.h>

#include "core/paths.h"
#include "onec/designer.h"
#include "sources/onec_configs.h"
#include "tools/dump_places.h"

namespace tavrin::tools {

std::filesystem::path reference_dump(const Runtime& runtime, const std::string& slug) {
  if (auto registered = sources::registered_path(runtime.layout.onec_configs_yaml(), slug))
    return stack_path(runtime, *registered);
  return runtime.layout.config_source_dir(slug);
}

std::string missing_source_message(const std::string& slug, const std::filesystem::path& dir) {
  return fmt::format("no config source '{}' at {} — run prepare_config_source first", slug, path_to_utf8(dir));
}

onec::CommandResult run_source_step(const Resolved& resolved, std::string_view op, const proc::Argv& batch,
                                    bool execute, const std::optional<std::string>& artifact) {
  return onec::run_designer(resolved.platform, resolved.profile, batch, log_path(resolved.runtime, op),
                            {.timeout = SOURCE_LOAD_TIMEOUT, .execute = execute, .artifact = artifact});
}

Family source_load_tools() { return {list_source_objects_tool(), load_config_source_tool(), check_modules_tool()}; }

}  // namespace tavrin::tools
