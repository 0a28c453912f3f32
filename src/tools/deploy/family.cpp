/*
 * Builds the deploy family by calling each tool's factory once.
 */
#include "tools/deploy/family.h"

namespace tavrin::tools {

Family deploy_tools() {
  return {ext_sync_tool(), ext_pull_tool(), list_tasks_tool(), ext_verify_tool(), ext_publish_tool()};
}

}  // namespace tavrin::tools
