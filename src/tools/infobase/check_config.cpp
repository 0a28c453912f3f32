#include "tools/designer_step.h"
#include "tools/infobase/family.h"

namespace tavrin::tools {

Value check_config(const Runtime& runtime, const InfobaseCall& call, const std::vector<std::string>& checks,
                   const std::optional<std::string>& extension) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, call.profile, call.platform_version);
    proc::Argv batch{"/CheckConfig"};
    // The standard logical-integrity check before an update, unless the caller chose its own.
    if (checks.empty()) batch.push_back("-ConfigLogIntegrity");
    batch.insert(batch.end(), checks.begin(), checks.end());
    if (extension && !extension->empty()) batch.insert(batch.end(), {"-Extension", *extension});
    const auto result = run_step(resolved, {.op = "check_config", .batch = batch}, call.execute);
    return step_answer(resolved, call.profile, Value::object(), result);
  });
}

namespace {

// The check keys /CheckConfig knows. A caller's check goes onto the command
// line as its own argument, so anything else (another batch command, a key of
// a different mode) is refused before the designer starts.
std::vector<ParamClass> check_config_classes() {
  return {{"checks",
           ValueClass::platform_switches,
           {"-ConfigLogIntegrity",
            "-IncorrectReferences",
            "-ThinClient",
            "-WebClient",
            "-MobileClient",
            "-Server",
            "-ExternalConnection",
            "-ExternalConnectionServer",
            "-MobileAppClient",
            "-MobileAppServer",
            "-ThickClientManagedApplication",
            "-ThickClientServerManagedApplication",
            "-ThickClientOrdinaryApplication",
            "-ThickClientServerOrdinaryApplication",
            "-MobileClientDigiSign",
            "-DistributiveModules",
            "-UnreferenceProcedures",
            "-HandlersExistence",
            "-EmptyHandlers",
            "-ExtendedModulesCheck",
            "-CheckUseSynchronousCalls",
            "-CheckUseModality",
            "-UnsupportedFunctional"},
           "check key"}};
}

}  // namespace

Tool check_config_tool() {
  return infobase_tool(
      "check_config",
      "Run the designer's configuration checks on the infobase (read-only; runs by default): -ConfigLogIntegrity"
      " unless other check keys are given, optionally for one extension. Failed checks come back as success false"
      " with the designer's log.",
      {{"checks", ParamType::text_list,
        "Check keys to run instead of -ConfigLogIntegrity, e.g. -IncorrectReferences, -ThinClient, -Server"},
       {"extension", ParamType::text, "Check this extension instead of the main configuration"}},
      [](const Runtime& runtime, const Args& args) {
        return check_config(runtime, infobase_call(args), args.texts("checks"), args.optional_text("extension"));
      },
      {.effect = Effect::reads,
       .stop = stoppable_run(),
       .needs = Needs::profile,
       .title = "Check the configuration",
       .classes = check_config_classes(),
       .outputs = command_run_outputs({{"platform", OutputType::text}})});
}

}  // namespace tavrin::tools
