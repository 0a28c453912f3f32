#include "tools/bundle/family.h"

namespace tavrin::tools {

Family bundle_tools() {
  return {list_install_profiles_tool(), provision_bundle_tool(), provision_runtime_tool(), stage_model_tool()};
}

}  // namespace tavrin::tools
