#include "app/commands/printing.h"

#include <cstdio>
#include <string>

#include "app/console.h"
#include "core/yaml_result.h"
#include "stack/access_report.h"

namespace tavrin::app::commands {

void print_yaml(const nlohmann::ordered_json& result) {
  std::string text = make_result(result);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_access(const nlohmann::ordered_json& report) {
  if (!report.is_object() || report.empty() || report.contains("error")) return;
  print_block(stack::access_report::render(report));
}

}  // namespace tavrin::app::commands
