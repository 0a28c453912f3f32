// Infobase clones and test copies: testing happens on a copy, never on the
// working base. `clone_infobase` copies a file infobase's base file (or goes
// through a .dt dump when the copy has to cross a platform boundary);
// `prepare_test_copy` makes a copy that is safe to work on: cloned, its
// scheduled jobs denied, a profile registered for it stamped as a copy, and
// the source marked as the working base. Both are slow and dry by default.
#pragma once

#include <optional>
#include <string>

#include "onec/rac.h"
#include "tools/tool.h"

namespace tavrin::tools {

struct CloneRequest {
  std::string profile{};
  std::string target_dir{};
  std::string method = "copy";  // "copy" or "dump"
  std::optional<std::string> platform_version{};
  bool execute = false;
};

struct TestCopyRequest {
  std::string profile{};
  // The directory of a file copy, or the database name of a client-server one.
  std::string target{};
  // The copy's profile name; absent: "<profile>-test"; empty: none registered.
  std::optional<std::string> register_profile{};
  bool disable_scheduled_jobs = true;
  std::string ras = std::string(onec::DEFAULT_RAS);
  std::optional<std::string> platform_version{};
  bool execute = false;
};

// Also the scratch copies of the deploy tools.
Value clone_infobase(const Runtime& runtime, const CloneRequest& request);
Value prepare_test_copy(const Runtime& runtime, const TestCopyRequest& request);

Tool clone_infobase_tool();
Tool prepare_test_copy_tool();

// In registration order.
Family copy_tools();

}  // namespace tavrin::tools
