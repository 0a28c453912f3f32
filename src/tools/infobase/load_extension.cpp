#include "core/fs_query.h"
#include "core/paths.h"
#include "tools/designer_step.h"
#include "tools/infobase/family.h"

namespace tavrin::tools {

// The platform rejects /LoadCfg and /UpdateDBCfg chained in one batch (a
// command-line error, exit 1, an empty log) while each alone succeeds, so
// the load and the apply are two runs.
Value load_extension(const Runtime& runtime, const InfobaseCall& call, const std::string& source,
                     const std::string& extension, bool update_db) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, call.profile, call.platform_version);
    if (!exists_quietly(path_from_utf8(source))) return error_result("source not found: " + source);

    // The extension is created when the base does not have it yet.
    const auto load = run_step(
        resolved, {.op = "load_extension", .batch = {"/LoadCfg", source, "-Extension", extension}}, call.execute);
    Value steps;
    steps["load"] = load.to_mapping();
    Value success = load.executed ? Value(load.success == true) : Value(nullptr);
    // After a failed load there is nothing to apply.
    const bool loaded = !load.executed || load.success == true;
    if (update_db && loaded) {
      const auto apply = run_step(resolved,
                                  {.op = "load_extension-updatedb",
                                   .batch = {"/UpdateDBCfg", "-Extension", extension},
                                   .timeout = std::chrono::seconds(3600)},
                                  call.execute);
      steps["update_db"] = apply.to_mapping();
      if (apply.executed) success = success.get<bool>() && apply.success == true;
    }

    Value answer = answer_head(resolved, call.profile,
                               {{"extension", extension},
                                {"source", source},
                                {"executed", call.execute},
                                {"success", success},
                                {"steps", steps}});
    return answer;
  });
}

Tool load_extension_tool() {
  return infobase_tool(
      "load_extension",
      "Load a configuration extension from a .cfe file into the infobase (created if absent) and, by default, apply"
      " it to the database as a second run. Dry run by default: answers both commands under 'steps'. Refused on a"
      " production profile without confirm_production.",
      {{"source", ParamType::text, "Path of the .cfe file to load", true},
       {"extension", ParamType::text, "Name of the extension", true},
       {"update_db", ParamType::boolean, "Apply the loaded extension to the database (/UpdateDBCfg) after the load",
        false, true}},
      [](const Runtime& runtime, const Args& args) {
        return load_extension(runtime, infobase_call(args), args.text("source"), args.text("extension"),
                              args.flag("update_db"));
      },
      {.effect = Effect::changes,
       .stop = never_stopped("it loads into an infobase, and a load cut short can leave the infobase broken"),
       .needs = Needs::profile,
       .title = "Load an extension",
       .outputs = {{"profile", OutputType::text},
                   {"platform", OutputType::text},
                   {"extension", OutputType::text},
                   {"source", OutputType::text},
                   {"executed", OutputType::boolean},
                   {"success", OutputType::boolean},
                   {"steps", OutputType::mapping},
                   {"reason", OutputType::text}}});
}

}  // namespace tavrin::tools
