#include "core/text.h"
#include "tools/designer_step.h"
#include "tools/infobase/family.h"

namespace tavrin::tools {

Value list_extensions(const Runtime& runtime, const InfobaseCall& call) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, call.profile, call.platform_version);
    const auto result = run_step(
        resolved,
        {.op = "list_extensions", .batch = {"/DumpDBCfgList", "-AllExtensions"}, .timeout = std::chrono::seconds(300)},
        call.execute);
    Value answer = step_answer(resolved, call.profile, Value::object(), result);
    if (!result.executed || result.success != true) return answer;
    // The designer writes one extension name a line into its log.
    std::vector<std::string> names;
    for (const auto line : split_lines(result.log))
      if (const auto name = trim(line); !name.empty()) names.emplace_back(name);
    answer["extensions"] = names;
    answer["count"] = names.size();
    return answer;
  });
}

Tool list_extensions_tool() {
  return infobase_tool(
      "list_extensions",
      "List the configuration extensions installed in the infobase (read-only; runs by default):"
      " their names and count.",
      {}, [](const Runtime& runtime, const Args& args) { return list_extensions(runtime, infobase_call(args)); },
      {.effect = Effect::reads,
       .stop = stoppable_run(),
       .needs = Needs::profile,
       .title = "List the installed extensions",
       .idempotent = true,
       .outputs = command_run_outputs(
           {{"platform", OutputType::text}, {"extensions", OutputType::list}, {"count", OutputType::integer}})});
}

}  // namespace tavrin::tools
