#include "core/url_credentials.h"
#include "install/model_store.h"
#include "tools/bundle/family.h"

namespace tavrin::tools {

Value stage_model(const Runtime& runtime, const std::string& name, const std::string& source,
                  const std::optional<std::string>& sha256, bool force) {
  return staging_answer(runtime, "stage_model",
                        {{"name", name}, {"source", mask_url_credentials(source)}, {"force", force}},
                        install::stage(runtime.layout, name, source, digest_argument(sha256), force), "staging failed");
}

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
            return stage_model(runtime, args.text("name"), args.text("source"), args.optional_text("sha256"),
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
