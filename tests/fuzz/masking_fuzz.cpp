// Fuzzes the masking of stored secrets in what leaves the program: `scrub`
// over free text, and `mask_answer` over a tool's whole answer (every text
// and every key, however nested), with the secrets as `collect` gives them
// (distinct, at least MIN_LENGTH characters, longest first); and the readers
// of the two token files whose values join them.
//
// What must hold: no secret occurs in the output, in any text or key, but
// where it shares characters with a mask; a text without a secret comes back as it
// was; the count of secrets found is at most the number of secrets.
//
// Input: the secrets separated by \x1e, then after \x1f the text, which is
// also read as a JSON answer and as each token file (see fuzz_support.h for
// deep nesting).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_depth.h"
#include "core/utf8.h"
#include "fuzz_support.h"
#include "secrets/masking.h"
#include "tools/answer_mask.h"

namespace {

using namespace tavrin;
using fuzz::broken;
using Value = nlohmann::ordered_json;

// Where a mask could be read in the output: every occurrence of it,
// overlapping ones too (the text itself may hold pieces of one).
std::vector<std::size_t> mask_spans(std::string_view text) {
  std::vector<std::size_t> starts;
  for (auto at = text.find(MASK); at != std::string_view::npos; at = text.find(MASK, at + 1)) starts.push_back(at);
  return starts;
}

// A secret left in the output is an occurrence that touches no mask: one
// that shares a character with a mask may be made of the mask's own letters
// (a secret "ked***" is part of every mask).
void check_text(std::string_view out, const std::vector<std::string>& secrets, std::string_view input) {
  // The starts come in order: the first mask that ends after the secret
  // begins is the only one that can touch it first (a search, not a walk
  // over every mask, which took minutes on long texts full of masks).
  const auto masks = mask_spans(out);
  for (const auto& secret : secrets)
    for (auto at = out.find(secret); at != std::string_view::npos; at = out.find(secret, at + 1)) {
      const auto first = std::upper_bound(masks.begin(), masks.end(), at,
                                          [](std::size_t from, std::size_t mask) { return from < mask + MASK.size(); });
      const bool touches = first != masks.end() && *first < at + secret.size();
      if (!touches) broken("a secret left in the output", input);
    }
}

void check_answer(const Value& node, const std::vector<std::string>& secrets, std::string_view input) {
  if (node.is_string()) return check_text(node.get_ref<const std::string&>(), secrets, input);
  if (node.is_array())
    for (const auto& item : node) check_answer(item, secrets, input);
  if (node.is_object())
    for (const auto& [key, value] : node.items()) {
      check_text(key, secrets, input);
      check_answer(value, secrets, input);
    }
}

// The secrets as collect() hands them over.
std::vector<std::string> secrets_of(std::string_view field) {
  std::vector<std::string> secrets;
  while (!field.empty()) {
    const std::string value(fuzz::next_field(field, '\x1e'));
    if (utf8::decode(value).size() < MIN_LENGTH) continue;
    secrets.push_back(value);
  }
  std::sort(secrets.begin(), secrets.end());
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  std::stable_sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  return secrets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch("masking");
  const std::string_view input = fuzz::as_text(data, size);
  std::string_view rest = input;
  const auto secrets = secrets_of(fuzz::next_field(rest));
  const std::string amplified = fuzz::amplified(rest);
  const std::string_view text = amplified;

  const auto scrubbed = scrub(text, secrets);
  check_text(scrubbed.text, secrets, input);
  if (scrubbed.found > secrets.size()) broken("more secrets found than there are", input);
  if (scrubbed.found == 0 && scrubbed.text != text) broken("a text without a secret changed", input);

  std::size_t found = 0;
  const Value answer = tools::mask_answer(Value{{"output", std::string(text)}, {std::string(text), 1}}, secrets, &found);
  check_answer(answer, secrets, input);
  // Answers nest no deeper than the readers of what they carry let JSON nest.
  if (json_nesting_within(text)) {
    const auto parsed = Value::parse(text, nullptr, false);
    if (!parsed.is_discarded()) check_answer(tools::mask_answer(parsed, secrets), secrets, input);
  }

  const auto file = scratch.file("token", text);
  if (const auto token = connector_token(file); token && token->empty() && text.find("\"\"") == std::string_view::npos)
    broken("an empty token read from a file that holds none", input);
  if (const auto token = http_token(file); token && (token->empty() || text.find(*token) == std::string_view::npos))
    broken("an access token that is not the file's", input);
  return 0;
}
