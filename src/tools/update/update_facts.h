// What the updater's plan and its run both find out about one server before
// anything is touched: where its new code comes from, which of its paths
// are kept, and whether it runs now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "install/install_context.h"
#include "stack/server_source.h"
#include "tools/update/updater.h"

namespace tavrin::tools::update_detail {

struct UpdateFacts {
  std::filesystem::path server_dir;
  std::filesystem::path previous;
  stack::SourceRecord source;
  install::InstallContext context;
  std::vector<std::string> kept;  // the preserved paths the server directory has
  bool running = false;
  std::optional<int> port;
};

// The facts, or the refusal text: no server directory, no source. A manifest
// that cannot be loaded throws.
struct FactsOrRefusal {
  std::optional<UpdateFacts> facts;
  std::string refusal;
};
FactsOrRefusal gather(const Runtime& runtime, const UpdateRequest& request);

// Whether the recorded process is alive or the server's port answers.
bool is_running(const Runtime& runtime, const std::string& name, std::optional<int> port);

// The plan's steps and its mapping (executed false).
Value plan_mapping(const Runtime& runtime, const UpdateRequest& request, const UpdateFacts& facts);

}  // namespace tavrin::tools::update_detail
