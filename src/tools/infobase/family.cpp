#include "tools/infobase/family.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "tools/common.h"

namespace tavrin::tools {

namespace {

const InfobaseToolRow& row_of(std::string_view name) {
  const auto found = std::find_if(INFOBASE_TOOLS.begin(), INFOBASE_TOOLS.end(),
                                  [&](const InfobaseToolRow& row) { return row.name == name; });
  if (found == INFOBASE_TOOLS.end()) throw InternalError(fmt::format("'{}' is no infobase tool", name));
  return *found;
}

}  // namespace

Tool infobase_tool(std::string_view name, std::string description, std::vector<Param> own, ToolRun run,
                   Declared declared) {
  const auto& row = row_of(name);
  std::vector<Param> params{{"profile", ParamType::text, "Credential profile naming the infobase", true}};
  params.insert(params.end(), own.begin(), own.end());
  params.push_back({"platform_version", ParamType::text,
                    "Platform build to run with, by version prefix; wins over the profile's pin"});
  params.push_back({"execute", ParamType::boolean,
                    row.execute_default ? "Run it (false: only show the command)"
                                        : "Run it (default: a dry run that shows the exact command)",
                    false, row.execute_default});
  return {std::string(name), std::move(description), std::move(params), true, std::move(run), std::move(declared)};
}

InfobaseCall infobase_call(const Args& args) {
  InfobaseCall call;
  call.profile = args.text("profile");
  call.platform_version = args.optional_text("platform_version");
  call.execute = args.flag("execute");
  return call;
}

std::string output_file(const std::optional<std::string>& dest, const std::filesystem::path& dir,
                        std::string_view name, std::string_view suffix) {
  if (dest && !dest->empty()) return *dest;
  return path_to_utf8(dir / path_from_utf8(fmt::format("{}-{}{}", slugify(name), timestamp(), suffix)));
}

void make_parent_directories(const std::string& file) {
  const auto parent = path_from_utf8(file).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
}

Family infobase_tools() {
  Family family{check_config_tool(),     list_extensions_tool(), backup_infobase_tool(),   dump_extension_tool(),
                load_extension_tool(),   update_db_config_tool(), delete_extension_tool(), restore_infobase_tool()};
  return family;
}

}  // namespace tavrin::tools
