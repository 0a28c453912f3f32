#include "app/commands/printing.h"

#include <cstdio>
#include <string>

#include "app/command_settings.h"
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

int print_change(nlohmann::ordered_json result, const char* report_key) {
  if (const auto error = result.find("error"); error != result.end()) {
    const std::string message = error->get<std::string>();
    // A change that failed half way says in YAML what it did and did not do.
    result.erase("error");
    if (!result.empty()) print_yaml(result);
    print_error(message);
    return 1;
  }
  const auto report = result[report_key];
  // A report that could not be built says why in the YAML; the change itself
  // has happened.
  if (report.is_object() && !report.contains("error")) result.erase(report_key);
  print_yaml(result);
  print_access(report);
  return 0;
}

bool any_step_failed(const nlohmann::ordered_json& result) {
  if (!result.is_object()) return false;
  if (result.contains("error")) return true;
  if (const auto failed = result.find("failed"); failed != result.end() && failed->is_array() && !failed->empty())
    return true;
  if (const auto steps = result.find("steps"); steps != result.end() && steps->is_array())
    for (const auto& step : *steps)
      if (step.is_object() && step.value("status", "") == "error") return true;
  return false;
}

}  // namespace tavrin::app::commands
