/*
 * Builds the list of client-server tools by calling each tool's own declaration function in turn.
 */
#include "tools/server/family.h"

namespace tavrin::tools {

Family server_tools() {
  return {server_backup_infobase_tool(), server_restore_infobase_tool(), server_clone_infobase_tool(),
          server_load_extension_tool(),  server_update_db_config_tool(), server_config_export_tool()};
}

}  // namespace tavrin::tools
