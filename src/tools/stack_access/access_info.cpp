#include "stack/access_report.h"
#include "tools/stack_access/family.h"

namespace tavrin::tools {

namespace {

// A connector file that is not valid JSON throws here, naming the file, and
// the call fails with that text: there is no report to give without it.
Value access_info(const Runtime& runtime) { return ok_result(stack::access_report::report(runtime)); }

}  // namespace

Tool access_info_tool() {
  return {"access_info",
          "How each server of this stack is reached: its name at the relay, its address behind the relay (with the "
          "agent's bearer token) and its direct address over the network or a VPN; onec with one address per "
          "registered configuration and which of them the running process serves. Changes nothing; the relay "
          "token is never shown.",
          {},
          false,
          [](const Runtime& runtime, const Args&) { return access_info(runtime); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Show how the servers are reached",
           .idempotent = true,
           .outputs = {{"project", OutputType::text},
                       {"stack_root", OutputType::text},
                       {"relay", OutputType::text},
                       {"relay_configured", OutputType::boolean},
                       {"connector_running", OutputType::boolean},
                       {"transport", OutputType::text},
                       {"endpoint_path", OutputType::text},
                       {"bind_host", OutputType::text},
                       {"port_offset", OutputType::integer},
                       {"servers", OutputType::list}}}};
}

}  // namespace tavrin::tools
