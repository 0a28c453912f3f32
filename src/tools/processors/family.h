// External data processors and reports (.epf/.erf): taken apart into XML
// sources an agent can edit, and assembled back from such sources (a host
// directory or a task sandbox's ext area). Both are designer runs.
#pragma once

#include <optional>
#include <string>

#include "tools/common.h"
#include "tools/tool.h"

namespace tavrin::tools {

struct DumpProcessorRequest {
  std::string profile;
  std::string source;                     // the .epf/.erf on the host
  std::optional<std::string> dest_dir{};  // default: data/extensions/<name>-src
  std::optional<std::string> platform_version{};
  bool execute = true;
};

struct BuildProcessorRequest {
  std::string profile;
  std::optional<std::string> source_dir{};
  std::optional<std::string> dest{};
  std::optional<std::string> task_id{};
  std::string identity = "default";
  std::optional<std::string> platform_version{};
  bool execute = false;
  std::optional<std::string> root{};
};

Value dump_external_processor(const Runtime& runtime, const DumpProcessorRequest& request);
Value build_external_processor(const Runtime& runtime, const BuildProcessorRequest& request);

Tool dump_external_processor_tool();
Tool build_external_processor_tool();

// In registration order.
Family processor_tools();

}  // namespace tavrin::tools
