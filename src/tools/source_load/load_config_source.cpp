#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "onec/diagnostics.h"
#include "sources/sandbox.h"
#include "tools/designer_step.h"
#include "tools/dump_places.h"
#include "tools/source_load/family.h"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

bool has_entries(const fs::path& dir) {
  std::error_code ec;
  return is_directory_quietly(dir) && fs::directory_iterator(dir, ec) != fs::directory_iterator();
}

std::string no_dump_info_message(const fs::path& reference) {
  return fmt::format(
      "partial load needs {} in {}, and it is not there. The dump carries no incremental bookkeeping (this is the "
      "case on platforms whose /DumpConfigToFiles has no -update), so the platform cannot place individual files "
      "into the configuration. Either re-dump with prepare_config_source, or load everything by omitting "
      "objects/files.",
      sandbox::DUMP_INFO, path_to_utf8(reference));
}

void record(const Runtime& runtime, const LoadConfigSourceRequest& request, const std::string& slug,
            const std::string& platform, const Value& success) {
  Value args;
  args["profile"] = request.profile;
  args["slug"] = slug;
  args["platform"] = platform;
  args["objects"] = request.objects;
  args["files"] = request.files;
  args["task_id"] = present(request.task_id) ? Value(*request.task_id) : Value(nullptr);
  args["extension"] = present(request.extension) ? Value(*request.extension) : Value(nullptr);
  args["update_db"] = request.update_db;
  args["execute"] = request.execute;
  const bool fine = !request.execute || success == true;
  runtime.audit.record("load_config_source", args, fine ? "ok" : "error", request.execute ? "" : "dry-run");
}

Value load(const Runtime& runtime, const LoadConfigSourceRequest& request) {
  const auto resolved = resolve(runtime, request.profile, request.platform_version);

  const std::string slug = source_slug(request.slug);
  const fs::path reference = reference_dump(runtime, slug);
  if (!is_directory_quietly(reference)) return error_result(missing_source_message(slug, reference));

  std::optional<sandbox::TaskDir> task;
  if (present(request.task_id)) {
    task = sandbox::task_dir(runtime.layout.tasks_dir(), request.identity, *request.task_id);
    if (!has_entries(task->overlay()))
      return error_result(fmt::format(
          "task {}/{} has no files in its overlay area — send them with ext_sync(area='overlay') first",
          task->identity, task->task_id));
  }

  // Everything is resolved and checked before a work tree is built: a
  // refused call leaves the task's tree as it was.
  const bool partial = !request.objects.empty() || !request.files.empty();
  std::vector<std::string> loaded;
  if (partial) {
    std::vector<fs::path> roots{reference};
    if (task) roots.push_back(task->overlay());
    try {
      loaded = resolve_load_files(roots, request.objects, request.files);
    } catch (const sandbox::SandboxError& refused) {
      return error_result(refused.what());
    } catch (const ToolInputError& unresolved) {
      return error_result(unresolved.what());
    }
    for (const auto& path : loaded)
      if (auto refusal = refuse_unsafe_argument("files", path)) return *refusal;
    if (!is_regular_file_quietly(reference / path_from_utf8(sandbox::DUMP_INFO)))
      return error_result(no_dump_info_message(reference));
  }

  // The platform rewrites the bookkeeping file of the directory a partial
  // load reads, so a partial load reads a work tree (whose copy of that file
  // is its own), never the reference.
  fs::path source_dir = reference;
  if (task) source_dir = task->work();
  else if (partial) source_dir = runtime.layout.data_dir() / "work" / path_from_utf8(slug);
  // A work tree is deleted before it is rebuilt: never where a dump lives
  // (the slug's own dump included, when it was registered at the very
  // directory the work tree takes).
  if (task || partial)
    if (auto problem = work_tree_problem(runtime, reference, source_dir)) return error_result(*problem);

  std::optional<Value> overlay;
  if (request.execute && (task || partial)) {
    try {
      auto built = sandbox::materialise(reference, task ? task->overlay() : fs::path(), source_dir);
      if (task) overlay = std::move(built);
    } catch (const sandbox::SandboxError& refused) {
      return error_result(refused.what());
    }
  } else if (task) {
    Value files = Value::array();
    for (const auto& file : sandbox::list_files(task->overlay())) files.push_back(file["path"]);
    overlay = Value{{"work_dir", path_to_utf8(task->work())}, {"overlay_files", std::move(files)}};
  }

  const std::string source_text = path_to_utf8(source_dir);
  const std::string extension = request.extension.value_or("");
  proc::Argv batch{"/LoadConfigFromFiles", source_text};
  if (!extension.empty()) batch.insert(batch.end(), {"-Extension", extension});
  if (partial) batch.insert(batch.end(), {"-files", fmt::format("{}", fmt::join(loaded, ",")), "-updateConfigDumpInfo"});

  Value steps;
  const auto loaded_run = run_source_step(resolved, "load_config_source", batch, request.execute, source_text);
  steps["load"] = loaded_run.to_mapping();
  Value success = request.execute ? Value(loaded_run.success == true) : Value(nullptr);
  const auto still_fine = [&] { return !request.execute || success == true; };

  std::vector<onec::Diagnostic> diagnostics;
  if (request.check && still_fine()) {
    const auto check = run_source_step(resolved, "load_config_source-check", onec::check_batch(extension),
                                       request.execute);
    steps["check_modules"] = check.to_mapping();
    if (check.executed) {
      diagnostics = onec::parse_diagnostics(check.log);
      success = success == true && check.success == true;
    }
  }
  if (request.update_db && still_fine()) {
    proc::Argv update{"/UpdateDBCfg"};
    if (!extension.empty()) update.insert(update.end(), {"-Extension", extension});
    const auto applied = run_source_step(resolved, "load_config_source-updatedb", update, request.execute);
    steps["update_db"] = applied.to_mapping();
    if (applied.executed) success = success == true && applied.success == true;
  }

  record(runtime, request, slug, resolved.platform.version, success);

  Value own;
  own["slug"] = slug;
  own["source_dir"] = source_text;
  own["mode"] = partial ? "partial" : "full";
  own["executed"] = request.execute;
  own["success"] = success;
  own["steps"] = std::move(steps);
  if (partial) {
    own["loaded_files"] = loaded;
    own["loaded_file_count"] = loaded.size();
  }
  if (overlay) own["overlay"] = std::move(*overlay);
  if (!diagnostics.empty()) {
    Value listed = Value::array();
    for (const auto& diagnostic : diagnostics) listed.push_back(diagnostic.to_mapping());
    own["diagnostics"] = std::move(listed);
  }
  if (request.execute && request.check && success != true) own["note"] = LOAD_NOTE;
  return answer_head(resolved, request.profile, own);
}

}  // namespace

Value load_config_source(const Runtime& runtime, const LoadConfigSourceRequest& request) {
  return answering_input_errors([&] { return load(runtime, request); });
}

Tool load_config_source_tool() {
  return {"load_config_source",
          "Load a configuration source's XML dump (whole, or only named objects and files, optionally with a task's"
          " overlay laid on top) into the infobase, then compile-check the modules (/CheckModules) and optionally"
          " update the database; success needs both the load and the check. Dry run by default: shows every command"
          " and the file list. Refused on a production profile without confirm_production.",
          {{"profile", ParamType::text, "Credential profile of the target infobase (normally a test copy)", true},
           {"slug", ParamType::text, "The configuration source to load from", true},
           {"objects", ParamType::text_list,
            "Metadata objects to load, e.g. Документ.ЗаказКлиента or Documents.ЗаказКлиента (none: a full load)"},
           {"files", ParamType::text_list, "Dump-relative file paths to load, for what an object name cannot express"},
           {"task_id", ParamType::text, "Lay this task's overlay area over the dump"},
           {"identity", ParamType::text, "Sandbox owner of task_id", false, "default"},
           {"extension", ParamType::text, "Load into this extension instead of the main configuration"},
           {"check", ParamType::boolean, "Run /CheckModules after the load and count its result", false, true},
           {"update_db", ParamType::boolean, "Also run /UpdateDBCfg", false, false},
           {"platform_version", ParamType::text,
            "Platform build to run with, by version prefix; wins over the profile's pin"},
           {"execute", ParamType::boolean, "Run it (default: a dry run that shows the plan)", false, false},
           {"confirm_production", ParamType::boolean,
            "Run even though the profile is marked as the working base: only on its owner's explicit instruction",
            false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return load_config_source(runtime, {.profile = args.text("profile"),
                                                .slug = args.text("slug"),
                                                .objects = args.texts("objects"),
                                                .files = args.texts("files"),
                                                .task_id = args.optional_text("task_id"),
                                                .identity = args.text("identity"),
                                                .extension = args.optional_text("extension"),
                                                .check = args.flag("check"),
                                                .update_db = args.flag("update_db"),
                                                .platform_version = args.optional_text("platform_version"),
                                                .execute = args.flag("execute")});
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it loads into an infobase, and a load cut short can leave the infobase broken"),
           .needs = Needs::profile,
           .title = "Load a configuration source",
           .classes = {{"objects", ValueClass::platform_value}, {"files", ValueClass::path}},
           .outputs = {{"profile", OutputType::text},
                       {"platform", OutputType::text},
                       {"slug", OutputType::text},
                       {"source_dir", OutputType::text},
                       {"mode", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"success", OutputType::boolean},
                       {"steps", OutputType::mapping},
                       {"loaded_files", OutputType::list},
                       {"loaded_file_count", OutputType::integer},
                       {"overlay", OutputType::mapping},
                       {"diagnostics", OutputType::list},
                       {"note", OutputType::text},
                       {"reason", OutputType::text}}}};
}

}  // namespace tavrin::tools
