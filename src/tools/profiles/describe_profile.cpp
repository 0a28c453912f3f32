#include "tools/profiles/family.h"

namespace tavrin::tools {

Value describe_profile(const Runtime& runtime, const std::string& name) {
  const auto record = runtime.secrets.get(name);
  if (!record) return error_result(operations::no_such_profile(name));
  return ok_result({{"name", name}, {"profile", describe(*record)}});
}

Tool describe_profile_tool() {
  return {"describe_profile",
          "Show one credential profile by name, redacted: connection fields as stored, secrets only as ***set***.",
          {{"name", ParamType::text, "Profile name", true}},
          false,
          [](const Runtime& runtime, const Args& args) { return describe_profile(runtime, args.text("name")); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Describe a credential profile",
           .idempotent = true,
           .outputs = {{"name", OutputType::text}, {"profile", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
