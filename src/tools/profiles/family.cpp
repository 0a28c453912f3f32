#include "tools/profiles/family.h"

namespace tavrin::tools {

Family profile_tools() {
  return {list_profiles_tool(), describe_profile_tool(), set_profile_tool(), delete_profile_tool()};
}

}  // namespace tavrin::tools
