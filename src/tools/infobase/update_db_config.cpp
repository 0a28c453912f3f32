#include "tools/designer_step.h"
#include "tools/infobase/family.h"

namespace tavrin::tools {

Value update_db_config(const Runtime& runtime, const InfobaseCall& call, const std::optional<std::string>& extension,
                       bool server) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, call.profile, call.platform_version);
    const bool one_extension = extension && !extension->empty();
    proc::Argv batch{"/UpdateDBCfg"};
    // Restructuring on the server side, for client-server bases.
    if (server) batch.push_back("-Server");
    if (one_extension) batch.insert(batch.end(), {"-Extension", *extension});
    const auto result = run_step(resolved, {.op = "update_db_config", .batch = batch}, call.execute);
    return step_answer(resolved, call.profile, {{"extension", one_extension ? *extension : "(main)"}}, result);
  });
}

Tool update_db_config_tool() {
  return infobase_tool(
      "update_db_config",
      "Apply the loaded configuration (or one extension) to the infobase's database. Dry run by default: answers"
      " the exact command. Refused on a production profile without confirm_production.",
      {{"extension", ParamType::text, "Apply this extension instead of the main configuration"},
       {"server", ParamType::boolean, "Restructure on the 1C server (-Server), for client-server infobases", false,
        false}},
      [](const Runtime& runtime, const Args& args) {
        return update_db_config(runtime, infobase_call(args), args.optional_text("extension"), args.flag("server"));
      },
      {.effect = Effect::changes,
       .stop = never_stopped("it updates an infobase, and an update cut short can leave the infobase broken"),
       .needs = Needs::profile,
       .title = "Apply the configuration to the database",
       .idempotent = true,
       .outputs = command_run_outputs(
           {{"platform", OutputType::text}, {"extension", OutputType::text}, {"reason", OutputType::text}})});
}

}  // namespace tavrin::tools
