/*
 * Answers with the registered dumps, each marked with whether its directory exists at the moment
 * of the call. The mark goes into the list in memory and is not written back to the configuration
 * file.
 */
#include "core/fs_query.h"
#include "core/paths.h"
#include "sources/onec_configs.h"
#include "tools/config_sources/family.h"

namespace tavrin::tools {

Value list_config_sources(const Runtime& runtime) {
  const auto config_file = runtime.layout.onec_configs_yaml();
  Value configs = sources::list_onec_configs(config_file);
  for (auto& entry : configs) {
    const auto path = entry.find("path");
    // The order of the tests matters: a missing path must not be dereferenced, and get_ref throws
    // on a value that is not a string. Such an entry, or one with an empty path, gets exists =
    // false instead of failing the whole list.
    const bool named = path != entry.end() && path->is_string() && !path->get_ref<const std::string&>().empty();
    entry["exists"] = named && is_directory_quietly(path_from_utf8(path->get<std::string>()));
  }
  return ok_result({{"count", configs.size()}, {"config_file", path_to_utf8(config_file)}, {"configs", configs}});
}

Tool list_config_sources_tool() {
  return {
      "list_config_sources",
      "List the configuration dumps registered in onec.configs.yaml for the onec server, each with whether its"
      " directory exists.",
      {},
      false,
      [](const Runtime& runtime, const Args&) { return list_config_sources(runtime); },
      {.effect = Effect::reads,
       .stop = stoppable_run(),
       .needs = Needs::nothing,
       .title = "List configuration sources",
       .idempotent = true,
       .outputs = {{"count", OutputType::integer}, {"config_file", OutputType::text}, {"configs", OutputType::list}}}};
}

}  // namespace tavrin::tools
