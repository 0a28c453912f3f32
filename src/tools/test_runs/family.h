// Test runs: an external data processor run in 1C:Enterprise against a
// profile's infobase, watched for modal dialogs and judged by its own report.
#pragma once

#include <optional>
#include <string>

#include "onec/window_probe.h"
#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

struct TestRunRequest {
  std::string profile;
  std::string vanessa_epf;
  std::optional<std::string> vanessa_params{};
  std::optional<std::string> platform_version{};
  bool execute = false;
  std::optional<std::string> report_file{};
  long long timeout = 7200;
  long long dialog_timeout = 30;
  bool confirm_security_warning = false;
};

// The probe is the system's; tests hand in a scripted one.
Value run_tests(const Runtime& runtime, const TestRunRequest& request,
                onec::WindowProbe& probe = onec::system_window_probe());

Tool run_tests_tool();

// In registration order.
Family test_run_tools();

}  // namespace tavrin::tools
