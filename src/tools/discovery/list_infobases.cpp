/*
 * Wraps the platform layer's list of infobases in an ok result with its count. The tool declares
 * no parameters, and its callable ignores both the runtime and the arguments.
 */
#include "onec/platform.h"
#include "tools/discovery/family.h"

namespace tavrin::tools {

Value list_infobases() {
  const auto entries = onec::list_infobases();
  Value fields;
  // Taken from the very list that is returned, so the two agree; an empty list gives 0 and is
  // still an ok result.
  fields["count"] = entries.size();
  fields["infobases"] = entries;
  return ok_result(fields);
}

Tool list_infobases_tool() {
  return {"list_infobases",
          "List the infobases named in this host's infobase lists (ibases.v8i): name, kind (file, server or unknown),"
          " target, the Srvr/Ref/File values and the list file each came from. Read-only; connects to nothing.",
          {},
          false,
          [](const Runtime&, const Args&) { return list_infobases(); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "List known infobases",
           .idempotent = true,
           .outputs = {{"count", OutputType::integer}, {"infobases", OutputType::list}}}};
}

}  // namespace tavrin::tools
