// The client-server tools: `ibcmd` run against a server infobase's DBMS
// directly, without a running 1C cluster. Dump to and restore from .dt, clone
// into a new database on the same DBMS server, load and apply an extension,
// apply the configuration, export it to files for the metadata server. Every
// tool defaults to a dry run that answers the exact command line with the
// passwords masked, and all of them are slow tools. None consults the
// production mark.
#pragma once

#include <optional>
#include <string>

#include "tools/tool.h"

namespace tavrin::tools {

struct ServerBackupRequest {
  std::string profile;
  std::optional<std::string> dest{};
  std::optional<std::string> data_dir{};
  std::optional<std::string> platform_version{};
  bool execute = false;
};

struct ServerRestoreRequest {
  std::string profile;
  std::string source;
  bool create_database = false;
  std::optional<std::string> data_dir{};
  std::optional<std::string> platform_version{};
  bool execute = false;
};

struct ServerCloneRequest {
  std::string profile;
  std::string target_db_name;
  std::optional<std::string> target_data_dir{};
  std::optional<std::string> platform_version{};
  bool execute = false;
};

struct ServerLoadExtensionRequest {
  std::string profile;
  std::string source_cfe;
  std::string extension;
  std::optional<std::string> name_prefix{};
  std::optional<std::string> purpose{};
  std::optional<std::string> data_dir{};
  std::optional<std::string> platform_version{};
  bool execute = false;
};

struct ServerUpdateDbConfigRequest {
  std::string profile;
  std::optional<std::string> extension{};
  std::optional<std::string> data_dir{};
  std::optional<std::string> platform_version{};
  bool execute = false;
};

struct ServerConfigExportRequest {
  std::string profile;
  std::optional<std::string> slug{};
  bool register_export = true;  // the `register` argument
  std::optional<std::string> data_dir{};
  std::optional<std::string> platform_version{};
  bool execute = false;
};

Value server_backup_infobase(const Runtime& runtime, const ServerBackupRequest& request);
Value server_restore_infobase(const Runtime& runtime, const ServerRestoreRequest& request);
Value server_clone_infobase(const Runtime& runtime, const ServerCloneRequest& request);
Value server_load_extension(const Runtime& runtime, const ServerLoadExtensionRequest& request);
Value server_update_db_config(const Runtime& runtime, const ServerUpdateDbConfigRequest& request);
Value server_config_export(const Runtime& runtime, const ServerConfigExportRequest& request);

Tool server_backup_infobase_tool();
Tool server_restore_infobase_tool();
Tool server_clone_infobase_tool();
Tool server_load_extension_tool();
Tool server_update_db_config_tool();
Tool server_config_export_tool();

// In registration order.
Family server_tools();

}  // namespace tavrin::tools
