/*
 * Gathers facts about the host, the stack root with its disk, and the stack's names into one flat
 * mapping. The platform layer's summary is merged in first and the stack's own fields follow. If
 * the disk cannot be measured, that field is an empty mapping and the rest is still reported.
 */
#include <cmath>
#include <system_error>

#include "core/fs_query.h"
#include "core/paths.h"
#include "install/version.h"
#include "onec/platform.h"
#include "stack/naming.h"
#include "tools/common.h"
#include "tools/discovery/family.h"

namespace fs = std::filesystem;

namespace tavrin::tools {
namespace {

double gigabytes(std::uintmax_t bytes) {
  // The divisor is 2^30, and scaling by ten around the rounding keeps one decimal: 1700000000
  // bytes are about 1.583, which becomes 15.83, then 16, then 1.6.
  return std::round(static_cast<double>(bytes) / 1073741824.0 * 10.0) / 10.0;
}

// Total and free space of the file system holding the stack root, or of the
// nearest directory above it that exists when it does not exist yet.
Value disk_usage(const fs::path& root) {
  fs::path probe = root;
  // Each pass drops the last component, as from /srv/stack/new to /srv/stack. The climb stops at
  // the file system's root, or when a relative path has nothing left.
  while (!exists_quietly(probe) && probe.has_relative_path() && probe != probe.parent_path()) {
    probe = probe.parent_path();
  }
  std::error_code ec;
  const auto space = fs::space(probe, ec);
  if (ec) return Value::object();
  Value disk;
  disk["total_gb"] = gigabytes(space.capacity);
  // `available` is the space an unprivileged process may use, which can be less than all free
  // space.
  disk["free_gb"] = gigabytes(space.available);
  return disk;
}

}  // namespace

Value host_info(const Runtime& runtime) {
  const Settings& settings = runtime.settings;
  const fs::path& root = runtime.layout.root();

  Value fields;
  fields["tavrin_version"] = version::version();
  const Value summary = onec::host_summary();
  // The summary's keys land at the top level, and the fields set below would replace any of the
  // same name. The declared outputs `os`, `arch`, `hostname` and `python` are not set by name
  // here, so they depend on this copy.
  for (const auto& [key, value] : summary.items()) fields[key] = value;
  fields["stack_root"] = path_to_utf8(root);
  // This can be false while `disk` still holds figures, because disk_usage climbs to a directory
  // that exists.
  fields["stack_root_exists"] = is_directory_quietly(root);
  fields["disk"] = disk_usage(root);
  fields["project"] = project_value(settings);
  fields["relay_name"] = stack::tavrin_relay_name(settings);
  fields["tavrin_endpoint"] = settings.host + ":" + std::to_string(settings.port);
  return ok_result(fields);
}

Tool host_info_tool() {
  return {"host_info",
          "Describe this host: the program's version, operating system, machine, host name, Python version, the stack"
          " root (whether it exists and the free disk space there), the stack's project and the program's relay name"
          " and endpoint. Read-only; call it first.",
          {},
          false,
          [](const Runtime& runtime, const Args&) { return host_info(runtime); },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::nothing,
           .title = "Describe this host",
           .idempotent = true,
           .outputs = {{"tavrin_version", OutputType::text},
                       {"os", OutputType::text},
                       {"platform", OutputType::text},
                       {"arch", OutputType::text},
                       {"hostname", OutputType::text},
                       {"python", OutputType::text},
                       {"stack_root", OutputType::text},
                       {"stack_root_exists", OutputType::boolean},
                       {"disk", OutputType::mapping},
                       {"project", OutputType::text},
                       {"relay_name", OutputType::text},
                       {"tavrin_endpoint", OutputType::text}}}};
}

}  // namespace tavrin::tools
