/*
 * Declares the tool that starts a server in the background. The lambda only maps the arguments to
 * the request of operations::start_service, which does the work and gives the answer. The name is
 * the one required argument, and a call that does not mention execute starts the server.
 */
#include "tools/stack_run/family.h"

namespace tavrin::tools {

// The effect is declared for the tool as a whole, so a call with execute=false counts as a change
// although it starts nothing. Unlike stop, status and generate, this tool does not declare itself
// idempotent.
Tool start_service_tool() {
  return {"start_service",
          "Start an installed stack server (onec, rowline, syntax, connector) as a background process of its own and "
          "wait until its port answers; a failed start answers the server's own log tail. rowline gets the current "
          "credentials of its profiles in its environment and a fresh start token. execute=false answers the command "
          "and starts nothing.",
          {{"name", ParamType::text, "Server: onec, rowline, syntax or connector", true},
           {"port", ParamType::integer, "Port instead of the stack's port for it"},
           {"host", ParamType::text, "Bind address instead of bind_host"},
           {"wait", ParamType::integer,
            "Seconds to wait for the port (default: the server's start timeout; 0: no wait)"},
           {"execute", ParamType::boolean, "Start it (false: answer the resolved command only)", false, true}},
          true,
          [](const Runtime& runtime, const Args& args) {
            // The designated initializers have to follow the order in which the request declares
            // its fields, or this does not compile. wait is passed on as an optional because 0 has
            // a meaning of its own: wait=0 does not wait for the port at all, while leaving it out
            // means the server's start timeout.
            return operations::start_service(runtime, {.name = args.text("name"),
                                                       .port = port_argument(args),
                                                       .host = args.optional_text("host"),
                                                       .wait = args.optional_integer("wait"),
                                                       .execute = args.flag("execute")});
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it starts a server that outlives the call"),
           .needs = Needs::nothing,
           .title = "Start a stack server",
           .classes = {{"name", ValueClass::server_name}, {"host", ValueClass::plain_name}},
           .outputs = {{"name", OutputType::text},
                       {"dry_run", OutputType::boolean},
                       {"command", OutputType::text},
                       {"cwd", OutputType::text},
                       {"host", OutputType::text},
                       {"port", OutputType::integer},
                       {"transport", OutputType::text},
                       {"pid", OutputType::integer},
                       {"already_running", OutputType::boolean},
                       {"log_tail", OutputType::text},
                       {"log", OutputType::text},
                       {"session_note", OutputType::text}}}};
}

}  // namespace tavrin::tools
