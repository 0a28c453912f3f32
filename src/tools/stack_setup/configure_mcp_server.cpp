#include <array>
#include <string_view>
#include <utility>

#include "core/quote.h"
#include "stack/registry.h"
#include "tools/stack_setup/family.h"

namespace tavrin::tools {
namespace {

using Routine = Value (*)(const Runtime&, const ConfigureRequest&);

// The servers with something to generate; the connector's file is written by
// the connector tools instead.
constexpr std::array<std::pair<std::string_view, Routine>, 3> kRoutines = {{
    {"onec", configure_onec},
    {"rowline", configure_rowline},
    {"syntax", configure_syntax},
}};

}  // namespace

Value configure_mcp_server(const Runtime& runtime, const ConfigureRequest& request) {
  if (!stack::get(request.name))
    return error_result("configure_mcp_server supports known servers only: " + known_servers_text());
  for (const auto& [name, routine] : kRoutines)
    if (name == request.name) return routine(runtime, request);
  return error_result("no configure routine for " + quoted_literal(request.name));
}

Tool configure_mcp_server_tool() {
  return {"configure_mcp_server",
          "Generate what a stack server reads at start: onec's defaults in etc/onec.configs.yaml and its embedding "
          "model in servers/onec/.env; rowline's whole etc/rowline.config.json from credential profiles "
          "(placeholders only, never a password); syntax's search index built from the staged .hbk (needs 7-Zip; "
          "execute=false plans the build). Says when a running server must be restarted.",
          {{"name", ParamType::text, "Server name: onec, rowline or syntax", true},
           {"profiles", ParamType::text_list, "rowline: the credential profiles to serve (default: every stored one)"},
           {"rag", ParamType::boolean, "onec: switch its semantic search on or off (omit to leave it)"},
           {"default", ParamType::text, "rowline: the database a query that names none goes to"},
           {"execute", ParamType::boolean, "syntax: run the index build (false: show the commands)", false, true}},
          true,
          [](const Runtime& runtime, const Args& args) {
            ConfigureRequest request{.name = args.text("name")};
            if (args.present("profiles")) request.profiles = args.texts("profiles");
            if (args.present("rag")) request.rag = args.flag("rag");
            request.default_alias = args.optional_text("default");
            request.execute = args.flag("execute");
            return configure_mcp_server(runtime, request);
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it rewrites a server's configuration"),
           .needs = Needs::nothing,
           .title = "Configure a stack server",
           .idempotent = true,
           .classes = {{"name", ValueClass::server_name},
                       {"profiles", ValueClass::plain_name},
                       {"default", ValueClass::plain_name}},
           // The union over the servers: onec's file and model wiring,
           // rowline's databases, syntax's index build.
           .outputs = {{"name", OutputType::text},
                       {"config_file", OutputType::text},
                       {"configs", OutputType::integer},
                       {"embedding_model", OutputType::text},
                       {"embedding_model_staged", OutputType::boolean},
                       {"embedding_model_path", OutputType::text},
                       {"databases", OutputType::list},
                       {"default", OutputType::text},
                       {"default_source", OutputType::text},
                       {"databases_removed", OutputType::list},
                       {"previous_default", OutputType::text},
                       {"warnings", OutputType::list},
                       {"env_injected_at_start", OutputType::list},
                       {"hbk", OutputType::text},
                       {"embed", OutputType::mapping},
                       {"executed", OutputType::boolean},
                       {"success", OutputType::boolean}}}};
}

}  // namespace tavrin::tools
