// The designer infobase tools: configuration checks, the installed
// extensions, a .dt dump, an extension's .cfe, loading, applying and deleting
// an extension, applying the configuration, restoring from a .dt. Each is one
// or two DESIGNER batch runs against the infobase a credential profile names
// (the designer step does the running, auditing and answering); each tool is
// its batch and its own keys.
//
// Reading tools run by default; tools that change or overwrite the base
// default to a dry run that shows the exact command, password masked (the
// runner refuses to execute them on a working base without the owner's
// confirmation, by their declared effect).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

// One row of the family's table. Every tool here is slow: each starts a
// designer run that may take from minutes to an hour, which must not hold
// the server's loop.
struct InfobaseToolRow {
  std::string_view name;
  bool execute_default;  // reading tools run unless told not to
};

// The family in registration order.
inline constexpr std::array<InfobaseToolRow, 8> INFOBASE_TOOLS{{
    {"check_config", true},
    {"list_extensions", true},
    {"backup_infobase", true},
    {"dump_extension", true},
    {"load_extension", false},
    {"update_db_config", false},
    {"delete_extension", false},
    {"restore_infobase", false},
}};

// What every tool of the family is called with: the profile, a build pin
// that wins over the profile's own, and whether to run or only show the
// command.
struct InfobaseCall {
  std::string profile;
  std::optional<std::string> platform_version{};
  bool execute = false;
};

Value check_config(const Runtime& runtime, const InfobaseCall& call, const std::vector<std::string>& checks,
                   const std::optional<std::string>& extension);
Value list_extensions(const Runtime& runtime, const InfobaseCall& call);
Value backup_infobase(const Runtime& runtime, const InfobaseCall& call, const std::optional<std::string>& dest);
Value dump_extension(const Runtime& runtime, const InfobaseCall& call, const std::string& extension,
                     const std::optional<std::string>& dest);
Value load_extension(const Runtime& runtime, const InfobaseCall& call, const std::string& source,
                     const std::string& extension, bool update_db);
Value update_db_config(const Runtime& runtime, const InfobaseCall& call, const std::optional<std::string>& extension,
                       bool server);
Value delete_extension(const Runtime& runtime, const InfobaseCall& call, const std::string& extension);
Value restore_infobase(const Runtime& runtime, const InfobaseCall& call, const std::string& source);

Tool check_config_tool();
Tool list_extensions_tool();
Tool backup_infobase_tool();
Tool dump_extension_tool();
Tool load_extension_tool();
Tool update_db_config_tool();
Tool delete_extension_tool();
Tool restore_infobase_tool();

// The declaration of a tool of the family from its row: `profile`, the
// tool's own parameters, `platform_version` and `execute` with the row's
// default. Always slow.
Tool infobase_tool(std::string_view name, std::string description, std::vector<Param> own, ToolRun run,
                   Declared declared);

// The common arguments of a call.
InfobaseCall infobase_call(const Args& args);

// The file a tool writes: `dest` when given, else
// `<dir>/<slugify(name)>-<timestamp><suffix>`, as the text the command line
// and the answer show.
std::string output_file(const std::optional<std::string>& dest, const std::filesystem::path& dir,
                        std::string_view name, std::string_view suffix);

// Creates the directories above a file a run is about to write.
void make_parent_directories(const std::string& file);

// In registration order.
Family infobase_tools();

}  // namespace tavrin::tools
