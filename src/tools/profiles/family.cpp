#include "tools/profiles/family.h"

#include <fmt/format.h>

namespace tavrin::tools {

std::optional<std::string> ProfileInput::text(std::string_view field) const {
  const auto found = texts.find(field);
  if (found == texts.end()) return std::nullopt;
  return found->second;
}

std::string no_such_profile(const std::string& name) { return fmt::format("no such profile: '{}'", name); }

Family profile_tools() {
  return {list_profiles_tool(), describe_profile_tool(), set_profile_tool(), delete_profile_tool()};
}

}  // namespace tavrin::tools
