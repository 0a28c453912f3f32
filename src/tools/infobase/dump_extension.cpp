#include "tools/designer_step.h"
#include "tools/infobase/family.h"

namespace tavrin::tools {

Value dump_extension(const Runtime& runtime, const InfobaseCall& call, const std::string& extension,
                     const std::optional<std::string>& dest) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, call.profile, call.platform_version);
    const std::string file = output_file(dest, runtime.layout.extensions_dir(), extension, ".cfe");
    if (call.execute) make_parent_directories(file);
    const auto result = run_step(
        resolved, {.op = "dump_extension", .batch = {"/DumpCfg", file, "-Extension", extension}, .artifact = file},
        call.execute);
    return step_answer(resolved, call.profile, {{"extension", extension}, {"dest", file}}, result);
  });
}

Tool dump_extension_tool() {
  return infobase_tool(
      "dump_extension",
      "Save one configuration extension of the infobase to a .cfe file (runs by default); the file goes to dest,"
      " or to data/extensions under the stack root named after the extension and the time.",
      {{"extension", ParamType::text, "Name of the extension", true},
       {"dest", ParamType::text,
        "Path of the .cfe file to write (default: data/extensions/<extension>-<timestamp>.cfe)"}},
      [](const Runtime& runtime, const Args& args) {
        return dump_extension(runtime, infobase_call(args), args.text("extension"), args.optional_text("dest"));
      },
      {.effect = Effect::reads,
       .stop = stoppable_run(),
       .needs = Needs::profile,
       .title = "Save an extension to a .cfe",
       .outputs = command_run_outputs({{"platform", OutputType::text},
                                       {"extension", OutputType::text},
                                       {"dest", OutputType::text},
                                       {"artifact", OutputType::text}})});
}

}  // namespace tavrin::tools
