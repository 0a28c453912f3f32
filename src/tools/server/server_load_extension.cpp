#include <filesystem>

#include <fmt/format.h>

#include "core/paths.h"
#include "tools/server/family.h"
#include "tools/server/server_call.h"

namespace tavrin::tools {

Value server_load_extension(const Runtime& runtime, const ServerLoadExtensionRequest& request) {
  auto opened = ServerCall::open(runtime, request.profile, request.platform_version, request.data_dir);
  if (auto* refusal = std::get_if<Value>(&opened)) return std::move(*refusal);
  const auto& call = std::get<ServerCall>(opened);

  std::error_code ignored;
  if (request.execute && !std::filesystem::exists(path_from_utf8(request.source_cfe), ignored))
    return error_result(fmt::format("source .cfe not found: {}", request.source_cfe));

  // The flags already name the infobase (--name=<ref>); the extension's own
  // --name= comes after them, and ibcmd takes the last one for the extension.
  auto create_args =
      ibcmd_command({"infobase", "config", "extension", "create"}, call.flags().infobase, {"--name=" + request.extension});
  if (given(request.name_prefix)) create_args.push_back("--name-prefix=" + *request.name_prefix);
  if (given(request.purpose)) {
    create_args.push_back("--purpose");
    create_args.push_back(*request.purpose);
  }
  const auto load_args = ibcmd_command({"infobase", "config", "load"}, call.flags().infobase,
                                       {"--extension=" + request.extension, request.source_cfe});
  const auto apply_args = ibcmd_command({"infobase", "config", "apply"}, call.flags().infobase,
                                        {"--extension=" + request.extension, "--force"});

  // Each step runs whatever the one before it did: an extension that exists
  // already fails `create` and is still loaded and applied.
  const auto create = call.run("server_ext_create", create_args, request.execute);
  const auto load = call.run("server_ext_load", load_args, request.execute);
  const auto apply = call.run("server_ext_apply", apply_args, request.execute);

  const std::initializer_list<NamedStep> steps = {{"create", &create}, {"load", &load}, {"apply", &apply}};
  audit_call(runtime, "server_load_extension",
             {{"profile", request.profile}, {"extension", request.extension}, {"execute", request.execute}},
             request.execute, all_succeeded(steps));
  Value fields = {{"profile", request.profile}, {"extension", request.extension}};
  fields.update(steps_fields(request.execute, steps));
  return ok_result(fields);
}

Tool server_load_extension_tool() {
  return {"server_load_extension",
          "Create an extension in a client-server infobase (if absent), load it from a .cfe file and apply it, in"
          " three ibcmd runs reported under steps. Dry run by default; needs a server profile and the 1C server"
          " components.",
          {
              profile_param(),
              {"source_cfe", ParamType::text, "The .cfe file to load (looked for only when executing)", true},
              {"extension", ParamType::text, "Name of the extension", true},
              {"name_prefix", ParamType::text, "Name prefix of a new extension's objects"},
              {"purpose", ParamType::text, "Purpose of a new extension: customization, add-on or patch"},
              data_dir_param(),
              platform_version_param(),
              execute_param(),
          },
          true,
          [](const Runtime& runtime, const Args& args) {
            return server_load_extension(runtime, {.profile = args.text("profile"),
                                                   .source_cfe = args.text("source_cfe"),
                                                   .extension = args.text("extension"),
                                                   .name_prefix = args.optional_text("name_prefix"),
                                                   .purpose = args.optional_text("purpose"),
                                                   .data_dir = args.optional_text("data_dir"),
                                                   .platform_version = args.optional_text("platform_version"),
                                                   .execute = args.flag("execute")});
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it loads into an infobase, and a load cut short can leave the infobase broken"),
           .needs = Needs::profile,
           .title = "Load an extension with ibcmd",
           .classes = {{"source_cfe", ValueClass::path},
                       {"name_prefix", ValueClass::plain_name},
                       {"purpose", ValueClass::plain_name}},
           .outputs = {{"profile", OutputType::text},
                       {"extension", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"success", OutputType::boolean},
                       {"steps", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
