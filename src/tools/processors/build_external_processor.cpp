#include <filesystem>
#include <optional>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/quote.h"
#include "onec/external_processor.h"
#include "sources/sandbox.h"
#include "tools/designer_step.h"
#include "tools/processors/family.h"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

bool holds_a_file(const fs::path& dir) {
  if (!is_directory_quietly(dir)) return false;
  std::error_code failed;
  for (fs::recursive_directory_iterator it(dir, failed), end; !failed && it != end; it.increment(failed)) {
    std::error_code ignored;
    if (it->is_regular_file(ignored)) return true;
  }
  return false;
}

// A path under the task's ext area, or the error result refusing it.
using Placed = std::variant<fs::path, Value>;

// An agent's path under the task's ext area: cleaned, and refused when it
// climbs out, names the host or leads out through a link; the refusal
// prefixed with the argument's name.
Placed in_area(const fs::path& area, std::string_view name, std::string_view raw) {
  const auto refused = [&](std::string_view why) {
    return Placed(std::in_place_index<1>, error_result(fmt::format("{}: {}", name, why)));
  };
  std::string relative;
  try {
    relative = sandbox::safe_relpath(raw);
  } catch (const sandbox::SandboxError& refusal) {
    return refused(refusal.what());
  }
  fs::path placed = area / path_from_utf8(relative);
  if (!sandbox::inside(area, placed)) return refused("path escapes the sandbox: " + quoted_literal(raw));
  return Placed(std::in_place_index<0>, std::move(placed));
}

}  // namespace

// Assembly produces a file and leaves the base alone, but it opens the base in
// the designer, so its row puts it behind the production guard like the tools
// that change one.
Value build_external_processor(const Runtime& runtime, const BuildProcessorRequest& request) {
  return answering_input_errors([&]() -> Value {
    const auto resolved = resolve(runtime, request.profile, request.platform_version);

    const auto given = [](const std::optional<std::string>& value) { return value && !value->empty(); };
    std::optional<sandbox::TaskDir> task;
    fs::path source;
    if (given(request.task_id)) {
      task = sandbox::task_dir(runtime.layout.tasks_dir(), request.identity, *request.task_id);
      source = task->ext();
      if (!holds_a_file(source))
        return error_result(
            fmt::format("task {}/{} has no files in its ext area", task->identity, task->task_id));
    } else if (given(request.source_dir)) {
      source = path_from_utf8(*request.source_dir);
      if (!exists_quietly(source)) return error_result("source not found: " + *request.source_dir);
    } else {
      return error_result("give either source_dir or task_id");
    }

    if (given(request.root)) {
      // The root as the sandbox upload reports paths: relative to the area.
      if (task) {
        auto placed = in_area(source, "root", *request.root);
        if (auto* refusal = std::get_if<Value>(&placed)) return *refusal;
        source = std::get<fs::path>(placed);
      } else {
        try {
          source /= path_from_utf8(sandbox::safe_relpath(*request.root));
        } catch (const sandbox::SandboxError& refused) {
          return error_result(fmt::format("root: {}", refused.what()));
        }
      }
      if (!exists_quietly(source)) return error_result("root not found: " + path_to_utf8(source));
    }

    std::optional<onec::ProcessorKind> kind;
    if (given(request.dest)) {
      kind = onec::kind_of_target(path_from_utf8(*request.dest));
      if (!kind) return error_result("dest must end in .epf (data processor) or .erf (report)");
    }
    fs::path root_xml;
    try {
      root_xml = onec::find_processor_root(source);
    } catch (const ToolInputError& failure) {
      return error_result(failure.what());
    }
    // A file name found on disk reaches the command line too.
    if (auto refusal = refuse_unsafe_argument("root", path_to_utf8(root_xml))) return *refusal;

    fs::path target;
    if (given(request.dest) && task && !path_from_utf8(*request.dest).is_absolute()) {
      auto placed = in_area(task->ext(), "dest", *request.dest);
      if (auto* refusal = std::get_if<Value>(&placed)) return *refusal;
      target = std::get<fs::path>(placed);
    } else if (given(request.dest)) {
      target = path_from_utf8(*request.dest);
    } else {
      const auto suffix = onec::processor_suffix(onec::processor_kind(root_xml));
      target = runtime.layout.extensions_dir() /
               path_from_utf8(fmt::format("{}-{}{}", file_stem(path_to_utf8(root_xml.stem())), timestamp(), suffix));
    }
    const std::string target_text = path_to_utf8(target);
    const std::string root_text = path_to_utf8(root_xml);
    if (request.execute && target.has_parent_path()) fs::create_directories(target.parent_path());

    const auto result = run_step(resolved,
                                 {.op = "build_external_processor",
                                  .batch = {"/LoadExternalDataProcessorOrReportFromFiles", root_text, target_text},
                                  .artifact = target_text},
                                 request.execute);
    return step_answer(resolved, request.profile,
                       {{"source_dir", path_to_utf8(source)},
                        {"root", root_text},
                        {"dest", target_text},
                        {"task_id", task ? Value(task->task_id) : Value(nullptr)},
                        {"note", "Assembly is not a code check — run check_modules separately."}},
                       result);
  });
}

Tool build_external_processor_tool() {
  return {"build_external_processor",
          "Assemble XML sources (<Name>.xml next to <Name>/) into an external data processor (.epf) or report"
          " (.erf), from a host directory (source_dir) or a task sandbox's ext area (task_id). Dry run by default;"
          " refused on a production profile without confirm_production. Assembly is no code check: run"
          " check_modules.",
          {{"profile", ParamType::text, "Credential profile of an infobase to open the designer on", true},
           {"source_dir", ParamType::text, "Directory (or root .xml) of the sources on the host"},
           {"dest", ParamType::text,
            "Target file ending in .epf or .erf (its extension decides the kind); relative to the ext area with"
            " task_id; default data/extensions/<Name>-<timestamp>.<kind>"},
           {"task_id", ParamType::text, "Take the sources from this task's ext area instead of source_dir"},
           {"identity", ParamType::text, "Who owns the task", false, "default"},
           {"platform_version", ParamType::text,
            "Platform build to run with, by version prefix; wins over the profile's pin"},
           {"execute", ParamType::boolean, "Run it (default: a dry run that shows the exact command)", false, false},
           {"root", ParamType::text,
            "The root <Name>.xml, or the directory holding it, relative to the source (needed when it holds more"
            " than one processor)"},
           {"confirm_production", ParamType::boolean,
            "Run even though the profile is marked as the working base: only on its owner's explicit instruction",
            false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return build_external_processor(runtime, {.profile = args.text("profile"),
                                                      .source_dir = args.optional_text("source_dir"),
                                                      .dest = args.optional_text("dest"),
                                                      .task_id = args.optional_text("task_id"),
                                                      .identity = args.text("identity"),
                                                      .platform_version = args.optional_text("platform_version"),
                                                      .execute = args.flag("execute"),
                                                      .root = args.optional_text("root")});
          },
          {.effect = Effect::reads,
           .stop = stoppable_run(),
           .needs = Needs::profile,
           .title = "Build an external processor",
           .classes = {{"source_dir", ValueClass::path}, {"root", ValueClass::path}},
           .production = ProductionCheck::always,
           .outputs = command_run_outputs({{"platform", OutputType::text},
                                           {"source_dir", OutputType::text},
                                           {"root", OutputType::text},
                                           {"dest", OutputType::text},
                                           {"task_id", OutputType::text},
                                           {"note", OutputType::text},
                                           {"artifact", OutputType::text},
                                           {"reason", OutputType::text}})}};
}

}  // namespace tavrin::tools
