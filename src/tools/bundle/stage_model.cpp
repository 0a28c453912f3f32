#include "tools/bundle/family.h"

namespace tavrin::tools {

Tool stage_model_tool() {
  return {"stage_model",
          "Stage an embedding model under the stack root's models/<name> from an archive laid out as <name>/... "
          "(a file, or a web address with its sha256), so onec and syntax never fetch one at run time. Run "
          "configure_mcp_server again for the server to use it.",
          {{"name", ParamType::text, "Model key: e5-large (onec) or e5-small (syntax)", true},
           {"source", ParamType::text, "Archive path or http(s) address", true},
           {"sha256", ParamType::text, "SHA-256 of the archive; required for a web address", false, ""},
           {"force", ParamType::boolean, "Replace a model that is already staged", false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return operations::stage_model(runtime, args.text("name"), args.text("source"), args.optional_text("sha256"),
                                           args.flag("force"));
          },
          {.effect = Effect::changes,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Stage an embedding model",
           .idempotent = true,
           .open_world = true,
           .classes = {{"sha256", ValueClass::plain_name}},
           .outputs = {{"model", OutputType::text}, {"path", OutputType::text}, {"detail", OutputType::text}}}};
}

}  // namespace tavrin::tools
