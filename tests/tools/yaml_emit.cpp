// Feeds the YAML result writer from scripts, so readers other than the one
// linked here can check its output. Reads one JSON array of documents from
// standard input and writes each document's YAML as "<byte count>\n" followed
// by exactly those bytes: the framing cannot be confused by anything the YAML
// holds. The mode argument picks the builder:
//   result (default)  make_result(document)
//   ok                ok(document)
//   error             error(document[0], document[1])
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/yaml_result.h"

namespace {

std::string emit(std::string_view mode, const tavrin::Value& document) {
  if (mode == "ok") return tavrin::ok(document);
  if (mode == "error")
    return tavrin::error(document.at(0).get<std::string>(), document.at(1));
  return tavrin::make_result(document);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "result";
  const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
  for (const auto& document : tavrin::Value::parse(input)) {
    const std::string yaml = emit(mode, document);
    std::cout << yaml.size() << '\n' << yaml;
  }
  return 0;
}
