#include "core/profile.h"

namespace tavrin {

std::string field_text(const ProfileRecord& profile, std::string_view field) {
  if (!profile.is_object()) return {};
  const auto found = profile.find(std::string(field));
  if (found == profile.end() || found->is_null()) return {};
  if (found->is_string()) return found->get<std::string>();
  return found->dump();
}

}  // namespace tavrin
