#include "tools/deploy/family.h"

namespace tavrin::tools {

// Text arrives as UTF-8, so its byte length is the string's size; Base64 is
// ASCII, one byte per character.
std::uint64_t payload_bytes(const Value& files) {
  std::uint64_t total = 0;
  if (!files.is_array()) return total;
  for (const auto& entry : files) {
    if (!entry.is_object()) continue;
    for (const char* key : {"text", "content_b64"}) {
      const auto found = entry.find(key);
      if (found != entry.end() && found->is_string()) total += found->get_ref<const std::string&>().size();
    }
  }
  return total;
}

}  // namespace tavrin::tools
