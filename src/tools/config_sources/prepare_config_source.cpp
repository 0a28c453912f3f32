/*
 * Dumps an infobase's configuration to XML files and, once that succeeded, registers the directory
 * under its slug. The profile, the format and the directory are checked before anything is
 * created, so a refused call leaves no new dump directory behind. A dry run passes the same checks
 * and shows the command, but creates no dump directory and registers nothing.
 */
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/paths.h"
#include "sources/onec_configs.h"
#include "tools/config_sources/family.h"
#include "tools/designer_step.h"
#include "tools/dump_places.h"
#include "tools/onec_served.h"

namespace tavrin::tools {

namespace {

// The keys that tell the caller a running `onec` does not serve the new
// registration yet; none when it serves it or cannot be asked.
Value restart_fields(const Runtime& runtime, const std::string& slug) {
  const auto served = onec_served(runtime);
  // The empty case has to be tested first, since the search dereferences the list.
  if (!served || std::find(served->begin(), served->end(), slug) != served->end()) return Value::object();
  return {{"restart_required", true},
          {"restart_note",
           fmt::format("onec is running with the configurations it read at startup and does not serve '{}' yet: "
                       "restart it (stop_service('onec'), start_service('onec')). Clients connected to onec lose "
                       "their MCP session at that moment and must reconnect.",
                       slug)}};
}

}  // namespace

Value prepare_config_source(const Runtime& runtime, const ConfigSourceRequest& request, const PrepareOptions& options) {
  // Folds a missing extension and an empty one together, so one emptiness test below covers both.
  const std::string extension = request.extension.value_or("");
  return answering_input_errors([&] {
    // No production guard: the dump only reads the base.
    const auto resolved = resolve(runtime, request.profile, request.platform_version);
    // The comparison is exact, so "plain" or an empty value is refused here, before it could
    // follow -Format on the command line.
    if (options.fmt != "Hierarchical" && options.fmt != "Plain")
      return error_result("fmt must be 'Hierarchical' or 'Plain'");

    const std::string slug = slug_of(request);
    const std::string config_dir = config_source_dir(runtime, slug, request.dest);
    // Checks the final directory and not just the caller's dest, so a path taken from the
    // registration or the default place is covered too. The lambda's return type is deduced, so
    // each return must yield the same type, hence the dereference.
    if (auto refusal = refuse_unsafe_argument("config_dir", config_dir)) return *refusal;
    // Registered, a dump becomes the reference that loads build work trees
    // from; in a tree the program rebuilds, the next load would delete it.
    if (auto problem = dump_place_problem(runtime, path_from_utf8(config_dir))) return error_result(*problem);
    // An existing directory is accepted, which lets a repeated dump go to the same place.
    if (request.execute) std::filesystem::create_directories(path_from_utf8(config_dir));

    proc::Argv batch{"/DumpConfigToFiles", config_dir, "-Format", options.fmt};
    // With extension "Sales" and the default format the batch ends in -Format Hierarchical
    // -Extension Sales; without one, the main configuration is dumped.
    if (!extension.empty()) batch.insert(batch.end(), {"-Extension", extension});
    // Unlike the batch, the audit record keeps the difference between an extension not given
    // (null) and one given as an empty string.
    const auto result = run_dump(resolved, "prepare_config_source", batch, config_dir, request.execute,
                                 {{"profile", request.profile},
                                  {"slug", slug},
                                  {"extension", request.extension ? Value(*request.extension) : Value(nullptr)},
                                  {"execute", request.execute}});

    const auto config_file = runtime.layout.onec_configs_yaml();
    std::optional<sources::Registration> registration;
    // All three conditions are needed: without the success test, a failed run would leave the slug
    // pointing at a dump that may be incomplete.
    if (request.execute && result.success == true && options.register_dump)
      registration = sources::upsert_onec_config(config_file, slug, config_dir);

    Value answer = dump_answer(request.profile, slug, config_dir, result);
    // The running server is asked about the slug only after this call registered it; dry runs,
    // failed runs and unregistered dumps skip the question and carry no restart advice.
    if (registration) {
      answer["registered"] = {{"action", registration->action}, {"config_file", path_to_utf8(config_file)}};
      const Value restart = restart_fields(runtime, slug);
      for (const auto& [key, value] : restart.items()) answer[key] = value;
    }
    return answer;
  });
}

Tool prepare_config_source_tool() {
  return {"prepare_config_source",
          "Dump an infobase's configuration (or one extension) to XML files with /DumpConfigToFiles for the onec"
          " metadata server, and register the dump in onec.configs.yaml. Runs by default (the dump only reads the"
          " base); needs a credential profile and a build with the designer.",
          config_source_params({
              {"fmt", ParamType::text, "Dump format: 'Hierarchical' or 'Plain'", false, "Hierarchical"},
              {"register", ParamType::boolean, "Register the dump in onec.configs.yaml once it succeeded", false, true},
          }),
          true,
          [](const Runtime& runtime, const Args& args) {
            // The argument is called "register", a reserved word in C++, so the field that
            // receives it needs another name.
            return prepare_config_source(runtime, config_source_request(args),
                                         {.fmt = args.text("fmt"), .register_dump = args.flag("register")});
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::profile,
           .title = "Dump a configuration source",
           .classes = {{"fmt", ValueClass::plain_name}},
           .outputs = command_run_outputs({{"slug", OutputType::text},
                                           {"config_dir", OutputType::text},
                                           {"artifact", OutputType::text},
                                           {"registered", OutputType::mapping}})}};
}

}  // namespace tavrin::tools
