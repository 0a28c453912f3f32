#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/fs_query.h"
#include "core/paths.h"
#include "tools/designer_step.h"
#include "tools/processors/family.h"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// Every file below the directory, relative, with "/" separators, sorted.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::error_code ignored;
    if (!entry.is_regular_file(ignored)) continue;
    files.push_back(relative_utf8(dir, entry.path()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Value dump_external_processor(const Runtime& runtime, const DumpProcessorRequest& request) {
  return answering_input_errors([&] {
    const auto resolved = resolve(runtime, request.profile, request.platform_version);
    const fs::path source = path_from_utf8(request.source);
    if (!is_regular_file_quietly(source)) return error_result("source not found: " + request.source);

    std::string dest_dir;
    if (request.dest_dir && !request.dest_dir->empty()) {
      dest_dir = *request.dest_dir;
    } else {
      const std::string stem = file_stem(path_to_utf8(source.stem())) + "-src";
      dest_dir = path_to_utf8(runtime.layout.extensions_dir() / path_from_utf8(stem));
    }
    if (request.execute) fs::create_directories(path_from_utf8(dest_dir));

    const auto result = run_step(resolved,
                                 {.op = "dump_external_processor",
                                  .batch = {"/DumpExternalDataProcessorOrReportToFiles", dest_dir, request.source},
                                  .artifact = dest_dir},
                                 request.execute);
    Value answer = step_answer(resolved, request.profile, {{"source", request.source}, {"dest_dir", dest_dir}}, result);
    if (result.executed && result.success == true) answer["files"] = files_below(path_from_utf8(dest_dir));
    return answer;
  });
}

Tool dump_external_processor_tool() {
  return {"dump_external_processor",
          "Take an external data processor (.epf) or report (.erf) apart into XML sources: the root XML, one XML"
          " per form, the .bsl modules; a reference layout to edit instead of writing the root XML from memory."
          " Runs by default; the sources go to dest_dir or data/extensions/<name>-src.",
          {{"profile", ParamType::text, "Credential profile of an infobase to open the designer on", true},
           {"source", ParamType::text, "Path of the .epf or .erf file on the host", true},
           {"dest_dir", ParamType::text, "Directory for the sources (default: data/extensions/<name>-src)"},
           {"platform_version", ParamType::text,
            "Platform build to run with, by version prefix; wins over the profile's pin"},
           {"execute", ParamType::boolean, "Run it (false: only show the command)", false, true}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return dump_external_processor(runtime, {.profile = args.text("profile"),
                                                     .source = args.text("source"),
                                                     .dest_dir = args.optional_text("dest_dir"),
                                                     .platform_version = args.optional_text("platform_version"),
                                                     .execute = args.flag("execute")});
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::profile,
           .title = "Take an external processor apart",
           .classes = {{"dest_dir", ValueClass::path}},
           .outputs = command_run_outputs({{"platform", OutputType::text},
                                           {"source", OutputType::text},
                                           {"dest_dir", OutputType::text},
                                           {"artifact", OutputType::text},
                                           {"files", OutputType::list}})}};
}

}  // namespace tavrin::tools
