#include "core/paths.h"
#include "install/self_update.h"
#include "stack/settings_file.h"
#include "tools/update/family.h"

namespace tavrin::tools {

Value self_update_tool_call(const Runtime& runtime, const std::optional<std::string>& base_url, bool execute) {
  const std::string release = base_url && !base_url->empty() ? *base_url : runtime.settings.base_url;
  if (release.empty())
    return error_result(
        "no release host known: pass base_url, or add a base_url line to tavrin.yaml (this stack predates it being "
        "recorded)");
  Value result = install::self_update(
      {.base_url = release, .execute = execute, .settings_arguments = stack::settings_arguments(runtime)});
  runtime.audit.record("self_update", {{"base_url", release}, {"execute", execute}},
                       result.contains("error") ? "error" : "ok", execute ? "" : "dry-run");
  return answer_of(std::move(result));
}

Tool self_update_tool() {
  return {"self_update",
          "Replace this program's own executable with the release host's build for this platform, verified by its "
          "digest and by running it; the running process goes on with the old file until it is restarted by hand. "
          "Dry run by default.",
          {{"base_url", ParamType::text, "Release host (default: the base_url setting)"},
           {"execute", ParamType::boolean, "Actually download and swap it in (default: plan only)", false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return self_update_tool_call(runtime, args.optional_text("base_url"), args.flag("execute"));
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it swaps the running executable, and a swap cut short leaves no working program"),
           .needs = Needs::nothing,
           .title = "Update this program",
           .open_world = true,
           .classes = {{"base_url", ValueClass::free_text}},
           .outputs = {{"action", OutputType::text},
                       {"binary", OutputType::text},
                       {"url", OutputType::text},
                       {"installed_sha256", OutputType::text},
                       {"release_sha256", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"already_current", OutputType::boolean},
                       {"replaced", OutputType::boolean},
                       {"previous_binary", OutputType::text},
                       {"restart", OutputType::text},
                       {"detail", OutputType::text}}}};
}

}  // namespace tavrin::tools
