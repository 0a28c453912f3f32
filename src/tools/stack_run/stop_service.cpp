/*
 * Stops a server and sorts the result into three outcomes: it failed, it ended, or there was
 * nothing to end. Each is audited, as error, ok or noop, before it is answered. Only the first
 * gives an error answer, so stopping a server that is not running is no failure.
 */
#include "core/errors.h"
#include "operations/server_launch.h"
#include "stack/server_facts.h"
#include "stack/service_control.h"
#include "tools/stack_run/family.h"

namespace tavrin::tools {

Value stop_service(const Runtime& runtime, const std::string& name) {
  operations::require_service_name(runtime, name);
  Value stopped = stack::service::stop(runtime.layout.etc_dir(), name);
  // A result without this field counts as not stopped.
  const bool ended = stopped.value("stopped", false);
  if (const auto error = stopped.find("error"); error != stopped.end()) {
    // The process outlived the request to end: its pid file and start record stay.
    const std::string message = error->get<std::string>();
    runtime.audit.record("stop_service", {{"name", name}}, "error", message);
    // message is a copy, because this erase invalidates the iterator it was read through. The text
    // goes out as the message and is not repeated among the fields.
    stopped.erase("error");
    return error_result(message, stopped);
  }
  runtime.audit.record("stop_service", {{"name", name}}, ended ? "ok" : "noop");
  // Added only when a process really ended, since on a noop no client has lost its session.
  if (ended) stopped["session_warning"] = stack::session_warning(runtime, name);
  return ok_result(stopped);
}

Tool stop_service_tool() {
  return {"stop_service",
          "Stop a stack server started by start_service (or this program's own background process, by its relay "
          "name): ends the process recorded in its pid file and removes the pid file and start record once it is "
          "gone. Clients connected to it lose their MCP sessions.",
          {{"name", ParamType::text, "Server: onec, rowline, syntax, connector, or this program's relay name", true}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return refusing_bad_arguments([&] { return stop_service(runtime, args.text("name")); });
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it stops a server, which is not taken back half way"),
           .needs = Needs::nothing,
           .title = "Stop a stack server",
           .idempotent = true,
           .classes = {{"name", ValueClass::server_name}},
           .outputs = {{"name", OutputType::text}, {"stopped", OutputType::boolean}, {"reason", OutputType::text}}}};
}

}  // namespace tavrin::tools
