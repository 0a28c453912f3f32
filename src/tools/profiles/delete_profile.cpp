#include "tools/profiles/family.h"

namespace tavrin::tools {

Value delete_profile(const Runtime& runtime, const std::string& name) {
  const bool removed = runtime.secrets.remove(name);
  runtime.audit.record("delete_profile", {{"name", name}}, removed ? "ok" : "noop");
  if (!removed) return error_result(operations::no_such_profile(name));
  return ok_result({{"name", name}, {"action", "deleted"}});
}

Tool delete_profile_tool() {
  return {"delete_profile",
          "Delete a credential profile by name.",
          {{"name", ParamType::text, "Profile name", true}},
          false,
          [](const Runtime& runtime, const Args& args) { return delete_profile(runtime, args.text("name")); },
          {.effect = Effect::destroys,
           .stop = never_stopped("it rewrites the secret store"),
           .needs = Needs::nothing,
           .title = "Delete a credential profile",
           .idempotent = true,
           .outputs = {{"name", OutputType::text}, {"action", OutputType::text}}}};
}

}  // namespace tavrin::tools
