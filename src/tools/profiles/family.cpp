#include "tools/profiles/family.h"

#include <fmt/format.h>

namespace tavrin::tools {

std::string no_such_profile(const std::string& name) { return fmt::format("no such profile: '{}'", name); }

Family profile_tools() {
  return {list_profiles_tool(), describe_profile_tool(), set_profile_tool(), delete_profile_tool()};
}

}  // namespace tavrin::tools
