#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text_case.h"
#include "onec/diagnostics.h"
#include "tools/designer_step.h"
#include "tools/source_load/family.h"

namespace tavrin::tools {

namespace {

// The contexts /CheckModules is known to take, for the caller's guidance. A
// caller's context goes onto the command line as it is given, so it must be
// one switch of the platform's form ("-" and letters): a build may know
// contexts this list does not, and the form keeps out anything that could
// slip other designer keys, paths or arguments into the run.
std::vector<ParamClass> check_modules_classes() {
  return {{"contexts",
           ValueClass::platform_switches,
           {"-ThinClient", "-WebClient", "-Server", "-ExternalConnection", "-ThickClientOrdinaryApplication",
            "-ThickClientManagedApplication", "-MobileAppClient", "-MobileAppServer", "-MobileClient",
            "-ExtendedModulesCheck"},
           "check context",
           /*any_switch_form=*/true}};
}

}  // namespace

Value check_modules(const Runtime& runtime, const CheckModulesRequest& request) {
  const std::string extension = request.extension.value_or("");
  const bool own_contexts = request.contexts && !request.contexts->empty();

  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, request.profile, request.platform_version);
    const auto batch = onec::check_batch(extension, own_contexts ? *request.contexts : onec::CHECK_CONTEXTS);
    const auto result = run_source_step(resolved, "check_modules", batch, request.execute);

    Value args;
    args["profile"] = request.profile;
    args["platform"] = resolved.platform.version;
    args["extension"] = extension.empty() ? Value(nullptr) : Value(extension);
    args["execute"] = request.execute;
    const bool fine = !result.executed || result.success == true;
    runtime.audit.record("check_modules", args, fine ? "ok" : "error", result.executed ? "" : "dry-run");

    Value own;
    own["extension"] = extension.empty() ? "(main)" : extension;
    const Value mapping = result.to_mapping();
    for (const auto& [key, value] : mapping.items()) own[key] = value;
    if (result.executed) {
      Value diagnostics = Value::array();
      for (const auto& diagnostic : onec::parse_diagnostics(result.log)) diagnostics.push_back(diagnostic.to_mapping());
      const auto count = diagnostics.size();
      own["passed"] = result.success == true;
      own["diagnostics"] = std::move(diagnostics);
      own["error_count"] = count;
    }
    return answer_head(resolved, request.profile, own);
  });
}

Tool check_modules_tool() {
  return {"check_modules",
          "Compile-check the modules of the infobase's configuration, or of one extension, with /CheckModules"
          " (default contexts -ThinClient and -Server) and answer the compiler's diagnostics. Changes nothing;"
          " runs by default.",
          {{"profile", ParamType::text, "Credential profile naming the infobase", true},
           {"extension", ParamType::text, "Check this extension instead of the main configuration"},
           {"contexts", ParamType::text_list,
            "Check contexts instead of -ThinClient and -Server, each a platform switch ('-' and letters), passed on as"
            " given. Known: -ThinClient, -WebClient, -Server, -ExternalConnection, -ThickClientOrdinaryApplication,"
            " -ThickClientManagedApplication, -MobileAppClient, -MobileAppServer, -MobileClient,"
            " -ExtendedModulesCheck"},
           {"platform_version", ParamType::text,
            "Platform build to run with, by version prefix; wins over the profile's pin"},
           {"execute", ParamType::boolean, "Run it (false: only show the command)", false, true},
           {"confirm_production", ParamType::boolean,
            "Run even though the profile is marked as the working base: only on its owner's explicit instruction",
            false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            std::optional<std::vector<std::string>> contexts;
            if (args.present("contexts")) contexts = args.texts("contexts");
            return check_modules(runtime, {.profile = args.text("profile"),
                                           .extension = args.optional_text("extension"),
                                           .contexts = contexts,
                                           .platform_version = args.optional_text("platform_version"),
                                           .execute = args.flag("execute")});
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::profile,
           .title = "Compile-check the modules",
           .classes = check_modules_classes(),
           .production = ProductionCheck::as_run,
           .outputs = command_run_outputs({{"platform", OutputType::text},
                                           {"extension", OutputType::text},
                                           {"passed", OutputType::boolean},
                                           {"diagnostics", OutputType::list},
                                           {"error_count", OutputType::integer},
                                           {"reason", OutputType::text}})}};
}

}  // namespace tavrin::tools
