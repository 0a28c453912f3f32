#include "install/install_profiles.h"
#include "tools/bundle/family.h"

namespace tavrin::tools {

Value list_install_profiles(const Runtime&) {
  Value profiles = Value::object();
  for (const auto& profile : install::install_profiles()) profiles[std::string(profile.name)] = install::describe(profile);
  return ok_result({{"count", profiles.size()}, {"profiles", profiles}});
}

Tool list_install_profiles_tool() {
  return {"list_install_profiles",
          "The install profiles the installer offers (full, metadata, lite, live-db): which stack servers each puts "
          "on the host (the connector always, last), whether onec searches by meaning, and what to expect.",
          {},
          false,
          [](const Runtime& runtime, const Args&) { return list_install_profiles(runtime); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "List install profiles",
           .idempotent = true,
           .outputs = {{"count", OutputType::integer}, {"profiles", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
