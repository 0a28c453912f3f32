/*
 * Declares the tool that generates the configuration a stack server reads at start. One set of
 * parameters covers three servers: rag belongs to onec, profiles and default to rowline, execute
 * to syntax. The lambda puts them all into one ConfigureRequest without sorting them by server,
 * and operations::configure_mcp_server acts on it.
 */
#include "tools/stack_setup/family.h"

namespace tavrin::tools {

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
            // Only the name is set here; the other fields keep their declared defaults until the
            // lines below fill them.
            operations::ConfigureRequest request{.name = args.text("name")};
            // Left alone when the argument was not sent, because a missing list stands for every
            // stored profile and must not look like a list the caller chose.
            if (args.present("profiles")) request.profiles = args.texts("profiles");
            // There are three cases: true switches the search on, false switches it off, and
            // leaving rag out keeps it as it is. flag gives a plain yes or no, so without this
            // test a call that changes something else would also set rag.
            if (args.present("rag")) request.rag = args.flag("rag");
            // default is a C++ keyword and cannot name a field, hence the different name in the
            // request.
            request.default_alias = args.optional_text("default");
            // Needs no such test, because the parameter is declared with a default of true: a call
            // for syntax that leaves it out runs the index build.
            request.execute = args.flag("execute");
            return operations::configure_mcp_server(runtime, request);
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
