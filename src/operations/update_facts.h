// What the updater's plan and its run both find out about one server before
// anything is touched: where its new code comes from, which of its paths
// are kept, and whether it runs now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/install_context.h"
#include "operations/updater.h"
#include "stack/server_source.h"

namespace tavrin::operations::update_detail {

struct UpdateFacts {
  std::filesystem::path server_dir;
  std::filesystem::path previous;
  stack::SourceRecord source;
  install::InstallContext context;
  std::vector<std::string> kept;  // the preserved paths the server directory has
  bool running = false;
  std::optional<int> port;
};

// The facts. A name that is no known server, no server directory or no
// source is refused with ToolInputError, whose text the answer's `error`
// carries; a manifest that cannot be loaded throws what loading it threw.
UpdateFacts gather(const Runtime& runtime, const UpdateRequest& request);

// Whether the recorded process is alive or the server's port answers.
bool is_running(const Runtime& runtime, const std::string& name, std::optional<int> port);

// The plan's steps and its mapping (executed false).
Value plan_mapping(const Runtime& runtime, const UpdateRequest& request, const UpdateFacts& facts);

}  // namespace tavrin::operations::update_detail
