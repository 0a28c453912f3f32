#include "core/fs_query.h"
#include "core/paths.h"
#include "tools/designer_step.h"
#include "tools/infobase/family.h"

namespace tavrin::tools {

Value restore_infobase(const Runtime& runtime, const InfobaseCall& call, const std::string& source) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, call.profile, call.platform_version);
    if (!is_regular_file_quietly(path_from_utf8(source))) return error_result("source .dt not found: " + source);
    const auto result = run_step(
        resolved, {.op = "restore_infobase", .batch = {"/RestoreIB", source}, .artifact = source}, call.execute);
    return step_answer(resolved, call.profile, {{"source", source}}, result);
  });
}

Tool restore_infobase_tool() {
  return infobase_tool(
      "restore_infobase",
      "Load the infobase from a .dt file, overwriting all its contents (destructive). Dry run by default: answers"
      " the exact command. Refused on a production profile without confirm_production.",
      {{"source", ParamType::text, "Path of the .dt file to restore from", true}},
      [](const Runtime& runtime, const Args& args) {
        return restore_infobase(runtime, infobase_call(args), args.text("source"));
      },
      {.effect = Effect::destroys,
       .stop = never_stopped("it restores an infobase, and a restore cut short leaves the infobase unusable"),
       .needs = Needs::profile,
       .title = "Restore the infobase from a .dt",
       .outputs = command_run_outputs({{"platform", OutputType::text},
                                       {"source", OutputType::text},
                                       {"artifact", OutputType::text},
                                       {"reason", OutputType::text}})});
}

}  // namespace tavrin::tools
