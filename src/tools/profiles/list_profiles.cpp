#include <algorithm>

#include "tools/profiles/family.h"

namespace tavrin::tools {

Value list_profiles(const Runtime& runtime) {
  const Value all = runtime.secrets.profiles();
  std::vector<std::string> names;
  for (const auto& [name, record] : all.items()) names.push_back(name);
  std::sort(names.begin(), names.end());

  Value profiles = Value::object();
  for (const auto& name : names) profiles[name] = describe(all.at(name));
  return ok_result({{"count", names.size()}, {"profiles", std::move(profiles)}});
}

Tool list_profiles_tool() {
  return {"list_profiles",
          "List the stored credential profiles: their names and redacted records (secrets show as ***set***, never"
          " their values).",
          {},
          false,
          [](const Runtime& runtime, const Args&) { return list_profiles(runtime); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "List credential profiles",
           .idempotent = true,
           .outputs = {{"count", OutputType::integer}, {"profiles", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
