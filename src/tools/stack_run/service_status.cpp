/*
 * Reports whether a server runs and whether its port answers. Port and host are settled first,
 * from the arguments or else from the stack's settings, and the result of the probe is laid over
 * the transport and endpoint fields. When the port does not answer, the scrubbed end of the
 * server's log is added, starting no earlier than the offset kept in its start record.
 */
#include "core/errors.h"
#include "core/transport.h"
#include "operations/server_launch.h"
#include "stack/binding.h"
#include "stack/naming.h"
#include "stack/service_control.h"
#include "tools/stack_run/family.h"

namespace tavrin::tools {
namespace {

// Lines of the log a status gives when the port does not answer.
constexpr int kStatusTailLines = 10;

}  // namespace

Value service_status(const Runtime& runtime, const std::string& name, std::optional<int> port,
                     const std::optional<std::string>& host) {
  operations::require_service_name(runtime, name);
  // The port may still be empty after this. The endpoint is then given 0, and the log tail is left
  // out.
  if (!port) port = stack::port_for(runtime.settings, name);
  // Probed where the server was told to bind, not on loopback: for a server
  // bound to a LAN address the two answers differ.
  const std::string probe = host ? *host : stack::bind_host(runtime.settings);
  const auto& layout = runtime.layout;
  const Value status = stack::service::status(layout.etc_dir(), name, port, probe);

  Value result = {{"transport", std::string(transport_name(stack::server_transport(runtime.settings)))}};
  operations::add_endpoint(result, runtime, name, probe, port.value_or(0));
  // Written after the endpoint fields, so for a key found in both, the value from the status is
  // the one reported.
  for (const auto& [key, value] : status.items()) result[key] = value;
  // A status without port_listening counts as not listening, so the log is shown in that case too.
  if (port && !status.value("port_listening", false)) {
    const auto pid = stack::service::read_pid(layout.etc_dir(), name);
    const Value record = stack::service::read_start_record(layout.etc_dir(), name, pid);
    const auto offset = record.find("log_offset");
    // A log_offset of 4096 is passed on as it is, which keeps lines from before this start out of
    // the tail. A missing record, a missing field or a value that is not an integer, such as the
    // text "4096", gives 0.
    const long long since = offset != record.end() && offset->is_number_integer() ? offset->get<long long>() : 0;
    const std::string tail = stack::service::log_tail(layout.logs_dir(), name, kStatusTailLines, since);
    // The log is the server's own output and may quote a credential, so it is scrubbed before it
    // goes into the answer.
    result["log_tail"] = scrub_text(runtime, tail).text;
  }
  return ok_result(result);
}

Tool service_status_tool() {
  return {"service_status",
          "Whether a stack server runs and its port answers where it was told to bind; when the port does not "
          "answer, who holds it and the last lines its log got since the start.",
          {{"name", ParamType::text, "Server: onec, rowline, syntax, connector, or this program's relay name", true},
           {"port", ParamType::integer, "Port to probe instead of the stack's port for it"},
           {"host", ParamType::text, "Address to probe instead of bind_host"}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return refusing_bad_arguments([&] {
              return service_status(runtime, args.text("name"), port_argument(args), args.optional_text("host"));
            });
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Show a stack server's state",
           .idempotent = true,
           .classes = {{"name", ValueClass::server_name}, {"host", ValueClass::plain_name}},
           .outputs = {{"transport", OutputType::text},
                       {"port_listening", OutputType::boolean},
                       {"log_tail", OutputType::text}}}};
}

}  // namespace tavrin::tools
