#include "tools/answer_mask.h"

#include <string_view>
#include <utility>

#include "secrets/masking.h"

namespace tavrin::tools {

namespace {

// Whether any value occurs in the text: one pass per value over texts that
// almost never hold one, so the common answer is only read, never copied.
bool holds_any_secret(std::string_view text, const std::vector<std::string>& secrets) {
  for (const auto& value : secrets)
    if (!value.empty() && text.find(value) != std::string_view::npos) return true;
  return false;
}

void mask_node(Value& node, const std::vector<std::string>& secrets, std::size_t& found) {
  if (node.is_string()) {
    auto& text = node.get_ref<std::string&>();
    if (!holds_any_secret(text, secrets)) return;
    auto scrubbed = scrub(text, secrets);
    found += scrubbed.found;
    text = std::move(scrubbed.text);
    return;
  }
  if (node.is_array()) {
    for (auto& item : node) mask_node(item, secrets, found);
    return;
  }
  if (!node.is_object()) return;
  bool key_holds_secret = false;
  for (auto& [key, value] : node.items()) {
    mask_node(value, secrets, found);
    if (holds_any_secret(key, secrets)) key_holds_secret = true;
  }
  if (!key_holds_secret) return;
  // A key that holds a secret (a file name, a map keyed by what a program
  // printed) is rebuilt in place, order kept.
  Value rebuilt = Value::object();
  for (auto& [key, value] : node.items()) {
    auto scrubbed = scrub(key, secrets);
    found += scrubbed.found;
    rebuilt[scrubbed.text] = std::move(value);
  }
  node = std::move(rebuilt);
}

}  // namespace

Value mask_answer(Value answer, const std::vector<std::string>& secrets, std::size_t* found) {
  std::size_t count = 0;
  if (!secrets.empty()) mask_node(answer, secrets, count);
  if (found) *found += count;
  return answer;
}

}  // namespace tavrin::tools
