#include <fmt/format.h>

#include "core/paths.h"
#include "install/install_profiles.h"
#include "operations/installer.h"
#include "tools/bundle/family.h"

namespace tavrin::tools {

Value provision_bundle(const Runtime& runtime, const operations::BundleRequest& request, bool execute) {
  const install::Profile* profile = install::install_profile(request.profile);
  if (!profile) return error_result(install::unknown_profile_message(request.profile));
  try {
    if (!execute) return ok_result(operations::bundle_plan(runtime, *profile, request));
    const Value done = operations::bundle_execute(runtime, *profile, request);
    runtime.audit.record("provision_bundle",
                         {{"profile", request.profile},
                          {"start", request.start},
                          {"bundle_dir", request.bundle_dir ? Value(path_to_utf8(*request.bundle_dir)) : Value()},
                          {"base_url", request.base_url ? Value(*request.base_url) : Value()}},
                         "ok",
                         fmt::format("ok={} deferred={} failed={}", done.value("ok", 0), done["deferred"].size(),
                                     done["failed"].size()));
    return ok_result(done);
  } catch (const std::exception& failure) {
    // A manifest that cannot be read, or a release host that cannot be reached.
    return error_result(failure.what());
  }
}

Tool provision_bundle_tool() {
  return {"provision_bundle",
          "Stand up an install profile (full, metadata, lite, live-db) on this host: portable Python and models "
          "from the release host, each server installed, configured, registered and optionally started, the "
          "program's own settings and registration, and the stack's boot entry. Dry run by default: answers the "
          "plan; steps that need input later are marked deferred.",
          {{"profile", ParamType::text, "Install profile: full, metadata, lite or live-db", true},
           {"bundle_dir", ParamType::text, "Offline bundle directory (vendor/servers, wheels)"},
           {"base_url", ParamType::text, "Release host (or its manifest.json) for Python, wheels and models"},
           {"start", ParamType::boolean, "Start the servers and this program's own server afterwards", false, false},
           {"execute", ParamType::boolean, "Actually install (default: plan only)", false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            const auto bundle = args.optional_text("bundle_dir");
            return provision_bundle(runtime,
                                    {.profile = args.text("profile"),
                                     .bundle_dir = bundle ? std::optional(path_from_utf8(*bundle)) : std::nullopt,
                                     .base_url = args.optional_text("base_url"),
                                     .start = args.flag("start")},
                                    args.flag("execute"));
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it installs, configures and registers servers step by step, and a step cut short leaves the stack half set up"),
           .needs = Needs::nothing,
           .title = "Install a whole profile",
           .open_world = true,
           .classes = {{"bundle_dir", ValueClass::path}, {"base_url", ValueClass::free_text}},
           .outputs = {{"profile", OutputType::text},
                       {"rag", OutputType::boolean},
                       {"execute", OutputType::boolean},
                       {"platform", OutputType::text},
                       {"deps_from", OutputType::text},
                       {"components", OutputType::list},
                       {"steps", OutputType::list},
                       {"ports", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
