#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "core/fs_query.h"
#include "core/paths.h"
#include "install/model_store.h"
#include "install/seven_zip.h"
#include "operations/server_setup.h"
#include "proc/environment.h"
#include "proc/process.h"
#include "stack/registry.h"

namespace tavrin::operations {
namespace {

namespace fs = std::filesystem;

// The index build and the embedding pass each read the whole help corpus.
constexpr std::chrono::seconds kIndexLimit{3600};

// The *.hbk files directly in the directory, sorted by path.
std::vector<fs::path> staged_help_files(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end; entry.increment(error))
    if (entry->path().extension() == ".hbk" && is_regular_file_quietly(entry->path())) found.push_back(entry->path());
  std::sort(found.begin(), found.end());
  return found;
}

Value run_module(const fs::path& python, const fs::path& server_dir, std::vector<std::string> arguments,
                 bool execute, const std::optional<proc::Environment>& env = std::nullopt) {
  proc::Argv argv = {path_to_utf8(python), "-m", "src.cli"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return proc::run(argv, {.cwd = server_dir, .timeout = kIndexLimit, .execute = execute, .env = env});
}

}  // namespace

Value configure_syntax(const Runtime& runtime, const ConfigureRequest& request) {
  const auto help_files = staged_help_files(runtime.layout.hbk_dir());
  if (help_files.empty()) return error_result("no .hbk staged — run provision_syntax_docs first");

  const auto server_dir = runtime.layout.server_dir("syntax");
  const auto python = proc::venv_python(server_dir);
  if (!exists_quietly(python))
    return error_result("server not installed: " + path_to_utf8(server_dir) + " — run install_mcp_server first");

  // A dry run only shows the commands, so it needs no 7-Zip here.
  const auto seven_zip = request.execute ? install::find_7zip() : std::nullopt;
  if (request.execute && !seven_zip) {
    return error_result(
        "7-Zip not found: syntax's index build unpacks the .hbk with it and cannot run without it — " +
            std::string(install::SEVENZIP_RECIPE),
        {{"name", request.name}, {"missing", "7-Zip"}, {"looked_in", install::looked_in()}});
  }

  const std::string hbk = path_to_utf8(help_files.front());
  // The build runs 7-Zip by name: one found at its installer's place (off the
  // search path, as it usually is on Windows) is put on the build's PATH.
  const auto build_env = seven_zip ? install::environment_reaching(*seven_zip, proc::environment_variables()) : std::nullopt;
  Value build = run_module(python, server_dir, {"build", "--hbk", hbk}, request.execute, build_env);
  const bool built = !request.execute || build.value("success", false);

  const std::string& model_key = stack::get("syntax")->embedding_model;
  Value embed = Value::object();
  if (const auto model = install::resolve_for(runtime.layout, model_key); !model) {
    embed = {{"status", "skipped"},
             {"reason", model_key + " not staged — keyword search only (embedding would download from Hugging Face)"}};
  } else if (built) {
    embed = run_module(python, server_dir, {"embed", "--model", *model}, request.execute);
  }

  runtime.audit.record("configure_mcp_server", {{"name", request.name}, {"execute", request.execute}},
                       built ? "ok" : "error");

  Value result = {{"name", request.name}, {"hbk", hbk}, {"embed", std::move(embed)}};
  for (const auto& [key, value] : build.items()) result[key] = value;
  return ok_result(result);
}

}  // namespace tavrin::operations
