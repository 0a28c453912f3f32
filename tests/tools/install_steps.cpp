// Runs the installation steps from scripts, so the real installs of the
// stand-in servers (git, venv, pip from a wheelhouse) are driven by tests
// that can also start what was installed. Reads one JSON object from
// standard input:
//   {"server_dir": ..., "execute": bool, "repo", "source_path", "ref",
//    "install", "python_exe", "subdir", "find_links"}
// and writes the install record as JSON; a refused plan is written as
// {"error": "<kind>: <message>"}.
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/paths.h"
#include "stack/install_steps.h"

int main() {
  using tavrin::path_from_utf8;
  const auto request = nlohmann::json::parse(std::string{std::istreambuf_iterator<char>(std::cin), {}});
  const auto text = [&](const char* key) -> std::optional<std::string> {
    if (!request.contains(key) || request[key].is_null()) return std::nullopt;
    return request[key].get<std::string>();
  };
  tavrin::stack::InstallOptions options;
  options.repo = text("repo");
  if (auto source = text("source_path")) options.source_path = path_from_utf8(*source);
  options.ref = text("ref");
  options.install = text("install").value_or("editable");
  options.python_exe = text("python_exe");
  options.subdir = text("subdir").value_or("");
  options.find_links = text("find_links");
  try {
    const auto record = tavrin::stack::install(path_from_utf8(request.at("server_dir").get<std::string>()),
                                               request.value("execute", false), options);
    std::cout << record.dump() << "\n";
  } catch (const std::exception& error) {
    std::cout << nlohmann::json{{"error", tavrin::error_kind(error) + ": " + error.what()}}.dump() << "\n";
  }
  return 0;
}
