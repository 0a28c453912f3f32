#include "tools/bundle/family.h"

namespace tavrin::tools {

Tool provision_runtime_tool() {
  return {"provision_runtime",
          "Stage a portable Python under the stack root's runtime/, from which installed servers build their "
          "environments: a relocatable CPython build as an archive, a directory, or a web address with its sha256. "
          "The current runtime stays until the new one is complete.",
          {{"source", ParamType::text, "Archive (.tar.gz, .zip, ...), directory, or http(s) address", true},
           {"sha256", ParamType::text, "SHA-256 of the archive; required for a web address", false, ""},
           {"force", ParamType::boolean, "Replace a runtime that is already there", false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return operations::provision_runtime(runtime, args.text("source"), args.optional_text("sha256"), args.flag("force"));
          },
          {.effect = Effect::changes,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Stage a portable Python",
           .idempotent = true,
           .open_world = true,
           .classes = {{"sha256", ValueClass::plain_name}},
           .outputs = {{"runtime_dir", OutputType::text},
                       {"python", OutputType::text},
                       {"note", OutputType::text},
                       {"already_present", OutputType::boolean},
                       {"hint", OutputType::text}}}};
}

}  // namespace tavrin::tools
