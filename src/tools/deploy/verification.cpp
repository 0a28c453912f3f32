#include <fmt/format.h>

#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

bool text_equals(const Value& mapping, const char* key, std::string_view expected) {
  const auto found = mapping.find(key);
  return found != mapping.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

const Value* digests_of(const Value& entry) {
  const auto found = entry.find("digests");
  return found != entry.end() && found->is_object() ? &*found : nullptr;
}

}  // namespace

std::string gate_digest(const Runtime& runtime, std::string_view identity, std::string_view task_id,
                        std::string_view extension) {
  // As a JSON list, so no choice of the three texts can read as another.
  return runtime.secrets.fingerprint(Value::array({std::string(identity), std::string(task_id), std::string(extension)}).dump());
}

Verification find_verification(const std::vector<Value>& entries, const GateKey& key) {
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (!entry->is_object() || !text_equals(*entry, "tool", "ext_verify")) continue;
    const auto args = entry->find("args");
    if (args == entry->end() || !args->is_object()) continue;
    const Value* digests = digests_of(*entry);
    const bool has_gate = digests && digests->contains("gate");
    if (has_gate) {
      if (!text_equals(*digests, "gate", key.gate)) continue;
    } else if (!text_equals(*args, "identity", key.identity) || !text_equals(*args, "task_id", key.task_id) ||
               !text_equals(*args, "extension", key.extension)) {
      // The production guard also records under "ext_verify", without a
      // task: such an entry says nothing about this task and is passed over.
      continue;
    }
    const std::string at = entry->value("ts", std::string());
    const auto execute = args->find("execute");
    // A failed load records no `execute`; its status is already "error".
    const bool passed = text_equals(*entry, "status", "ok") && (execute == args->end() || *execute == Value(true));
    if (!passed) return {VerificationState::failed, at};
    if (!has_gate) return {VerificationState::no_digest, at};
    if (!text_equals(*digests, "sources", key.sources)) return {VerificationState::sources_changed, at};
    return {VerificationState::passed, at};
  }
  return {};
}

}  // namespace tavrin::tools
