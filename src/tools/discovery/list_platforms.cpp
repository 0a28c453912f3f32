/*
 * Searches for the installed platform builds once and derives the whole answer from that result:
 * the count, the listing and the help files. The tool declares no parameters and its callable
 * ignores the runtime.
 */
#include "onec/platform.h"
#include "tools/discovery/family.h"

namespace tavrin::tools {

Value list_platforms() {
  // One search feeds all three fields, so they describe the same set of builds. Searching again
  // for each could let them differ.
  const auto installs = onec::find_platforms();
  Value fields;
  fields["count"] = installs.size();
  fields["platforms"] = onec::list_platforms(installs);
  fields["hbk"] = onec::list_hbk(onec::find_hbk(installs));
  return ok_result(fields);
}

Tool list_platforms_tool() {
  return {"list_platforms",
          "List the installed 1C:Enterprise platform builds, newest first, with their executables (1cv8, ibcmd, rac)"
          " and capabilities (designer, ibcmd, rac), plus the help files (.hbk) they carry. Read-only; launches"
          " nothing.",
          {},
          false,
          [](const Runtime&, const Args&) { return list_platforms(); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "List 1C platform builds",
           .idempotent = true,
           .outputs = {{"count", OutputType::integer}, {"platforms", OutputType::list}, {"hbk", OutputType::list}}}};
}

}  // namespace tavrin::tools
