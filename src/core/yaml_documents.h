// How many documents a YAML text holds, counted without building them.
// yaml-cpp 0.7's LoadAll never returns for some malformed streams (a stray
// "," where a document should start): its parser reports an empty document
// again and again without reading on, and LoadAll collects them until memory
// runs out. The program's YAML files hold one document each, so their
// readers count the documents first, never past a few, and then load the one.
#pragma once

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

namespace tavrin {

namespace yaml_documents_detail {

// Takes every event of a document and keeps none.
class Ignoring final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace yaml_documents_detail

// The number of documents in the text, counted up to `most` (a text with
// more, or one the parser would loop on, gives `most`). Throws what the
// parser throws for malformed YAML (YAML::Exception).
inline std::size_t yaml_documents_up_to(const std::string& text, std::size_t most) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  yaml_documents_detail::Ignoring ignoring;
  std::size_t count = 0;
  while (count < most && parser.HandleNextDocument(ignoring)) ++count;
  return count;
}

// The offset of the first byte a YAML text may not hold: a control character
// other than tab, line feed and carriage return. yaml-cpp does not refuse
// them but misreads the text around them: a NUL early in a file makes it an
// empty document, so every key after it would be dropped without a word.
inline std::optional<std::size_t> yaml_forbidden_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return i;
  }
  return std::nullopt;
}

}  // namespace tavrin
