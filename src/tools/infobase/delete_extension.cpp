#include "tools/designer_step.h"
#include "tools/infobase/family.h"

namespace tavrin::tools {

Value delete_extension(const Runtime& runtime, const InfobaseCall& call, const std::string& extension) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, call.profile, call.platform_version);
    const auto result = run_step(
        resolved, {.op = "delete_extension", .batch = {"/DeleteCfg", "-Extension", extension}}, call.execute);
    return step_answer(resolved, call.profile, {{"extension", extension}}, result);
  });
}

Tool delete_extension_tool() {
  return infobase_tool(
      "delete_extension",
      "Delete a configuration extension from the infobase (destructive). Dry run by default: answers the exact"
      " command. Refused on a production profile without confirm_production.",
      {{"extension", ParamType::text, "Name of the extension", true}},
      [](const Runtime& runtime, const Args& args) {
        return delete_extension(runtime, infobase_call(args), args.text("extension"));
      },
      {.effect = Effect::destroys,
       .stop = never_stopped("it deletes from an infobase, and a deletion cut short can leave the infobase broken"),
       .needs = Needs::profile,
       .title = "Delete an extension",
       .outputs = command_run_outputs(
           {{"platform", OutputType::text}, {"extension", OutputType::text}, {"reason", OutputType::text}})});
}

}  // namespace tavrin::tools
