#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

bool text_equals(const Value& mapping, const char* key, std::string_view expected) {
  const auto found = mapping.find(key);
  return found != mapping.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

bool verification_passed(const std::vector<Value>& entries, std::string_view identity, std::string_view task_id,
                         std::string_view extension) {
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (!entry->is_object() || !text_equals(*entry, "tool", "ext_verify")) continue;
    const auto args = entry->find("args");
    if (args == entry->end() || !args->is_object()) continue;
    // The production guard also records under "ext_verify", without a task:
    // such an entry says nothing about this task and is passed over.
    if (!text_equals(*args, "identity", identity) || !text_equals(*args, "task_id", task_id) ||
        !text_equals(*args, "extension", extension))
      continue;
    if (!text_equals(*entry, "status", "ok")) return false;
    // A failed load records no `execute`; its status is already "error".
    const auto execute = args->find("execute");
    return execute == args->end() || *execute == Value(true);
  }
  return false;
}

}  // namespace tavrin::tools
