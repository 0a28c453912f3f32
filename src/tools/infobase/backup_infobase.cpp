#include "tools/designer_step.h"
#include "tools/infobase/family.h"

namespace tavrin::tools {

Value backup_infobase(const Runtime& runtime, const InfobaseCall& call, const std::optional<std::string>& dest) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, call.profile, call.platform_version);
    const std::string file = output_file(dest, runtime.layout.backups_dir(), call.profile, ".dt");
    if (call.execute) make_parent_directories(file);
    const auto result =
        run_step(resolved, {.op = "backup_infobase", .batch = {"/DumpIB", file}, .artifact = file}, call.execute);
    return step_answer(resolved, call.profile, {{"dest", file}}, result);
  });
}

Tool backup_infobase_tool() {
  return infobase_tool(
      "backup_infobase",
      "Dump the whole infobase to a .dt file without changing it (runs by default); the file goes to dest, or to"
      " data/backups under the stack root named after the profile and the time.",
      {{"dest", ParamType::text, "Path of the .dt file to write (default: data/backups/<profile>-<timestamp>.dt)"}},
      [](const Runtime& runtime, const Args& args) {
        return backup_infobase(runtime, infobase_call(args), args.optional_text("dest"));
      },
      {.effect = Effect::reads,
       .stop = stoppable_run(),
       .needs = Needs::profile,
       .title = "Back up the infobase to a .dt",
       .outputs = command_run_outputs(
           {{"platform", OutputType::text}, {"dest", OutputType::text}, {"artifact", OutputType::text}})});
}

}  // namespace tavrin::tools
