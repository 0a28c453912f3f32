/*
 * Loads a task's extension sources into a base and, if asked, applies them to the database. An
 * executed run first takes a snapshot of the sources; the verification gate compares its digest
 * with what the audit log says was checked, and the designer then loads from that same snapshot.
 * The profile is resolved only after the gate has let the sources through. Refusals come back as
 * errors before any designer run, while a designer run that fails gives an ok answer with
 * success=false and the details under steps.
 */
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/quote.h"
#include "onec/designer.h"
#include "sources/sandbox.h"
#include "tools/common.h"
#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

// One hour, given to the load and to the apply separately, so a publish with both may take up to
// two.
constexpr std::chrono::seconds kPublishRunTimeout{3600};

}  // namespace

// The load and the apply are two runs: the designer rejects the two keys in
// one batch.
Value ext_publish(const Runtime& runtime, const PublishRequest& request) {
  // Declared outside the try block because the rest of the function works from it. The gate, the
  // audit record and the messages take identity and task_id from here, not from the request.
  sandbox::TaskDir task;
  try {
    task = sandbox::task_dir(runtime.layout.tasks_dir(), request.identity, request.task_id);
  } catch (const sandbox::SandboxError& refusal) {
    return error_result(refusal.what());
  }
  // The area itself, for messages and for source_dir in the answer; an executed load reads from
  // load_dir instead.
  const std::string ext_dir = path_to_utf8(task.ext());
  if (!is_regular_file_quietly(task.ext() / "Configuration.xml"))
    return error_result(fmt::format("no Configuration.xml in {} — nothing to publish", ext_dir));

  // The load reads a private copy of the area, and the gate compares that
  // copy's digest: an upload while the designer starts cannot slip in
  // sources the verification never saw. A dry run reads the area itself.
  std::optional<sandbox::Snapshot> taken;
  // Kept at function level so that it lives until the designer has finished reading from it.
  // Moving it into a narrower block would end it before the load.
  if (request.execute) taken.emplace(task.ext(), "_publish");
  const std::string load_dir = path_to_utf8(taken ? taken->dir() : task.ext());

  // With require_verified=false the audit log is not consulted at all, but an executed run still
  // loads from the snapshot.
  if (request.require_verified) {
    // The pass must be for these very sources: an upload after the gate
    // would otherwise publish what the gate never checked.
    const GateKey key{.identity = task.identity,
                      .task_id = task.task_id,
                      .extension = request.extension,
                      .gate = gate_digest(runtime, task.identity, task.task_id, request.extension),
                      .sources = taken ? taken->digest() : sandbox::listing_digest(task.ext())};
    // Only the records that tail returns are searched, so a pass that has dropped out of that
    // window is not found and the extension has to be verified again. The key ties a pass to the
    // owner, task, extension, gate digest and source digest together.
    const auto verification = find_verification(runtime.audit.tail(VERIFICATION_WINDOW), key);
    // Passed is the one state that goes on to the load. There is no default branch, so a state
    // added to the enum without a case that returns would fall out of the switch and be published.
    switch (verification.state) {
      case VerificationState::passed:
        break;
      case VerificationState::sources_changed:
        return error_result(
            fmt::format("the sources changed since the verification at {}; verify again", verification.at));
      case VerificationState::no_digest:
        return error_result(fmt::format(
            "the verification at {} recorded no digest of the sources it checked; verify again", verification.at));
      // A missing verification and a failed one get the same answer, since the way forward is the
      // same: run ext_verify and have it pass.
      case VerificationState::none:
      case VerificationState::failed:
        return error_result(fmt::format(
            "task {}/{} has no passing ext_verify for extension {} — run ext_verify first, or pass "
            "require_verified=false if you are deliberately publishing unchecked sources",
            task.identity, task.task_id, quoted_literal(request.extension)));
    }
  }

  std::optional<Resolved> resolved;
  try {
    resolved.emplace(resolve(runtime, request.profile, request.platform_version));
  } catch (const ToolInputError& failure) {
    return error_result(failure.what());
  }

  // The -Extension key sends the sources into the named extension; without it the designer would
  // load them as the base's main configuration.
  const auto load = onec::run_designer(resolved->platform, resolved->profile,
                                       {"/LoadConfigFromFiles", load_dir, "-Extension", request.extension},
                                       log_path(runtime, "ext_publish"),
                                       {.timeout = kPublishRunTimeout, .execute = request.execute});
  Value steps = {{"load", load.to_mapping()}};
  // Three values are possible: null when nothing ran, otherwise true or false. Comparing the
  // optional with true makes a run without a verdict count as false.
  Value success = load.executed ? Value(load.success == true) : Value(nullptr);
  // After a failed load there is nothing to apply.
  if (request.update_db && (!load.executed || load.success == true)) {
    // The load alone changes only the stored configuration; this run brings the database in line
    // with it. A dry run comes here as well, so its answer shows both commands.
    const auto apply = onec::run_designer(resolved->platform, resolved->profile,
                                          {"/UpdateDBCfg", "-Extension", request.extension},
                                          log_path(runtime, "ext_publish-updatedb"),
                                          {.timeout = kPublishRunTimeout, .execute = request.execute});
    steps["update_db"] = apply.to_mapping();
    // After an executed load this point is reached only if the load succeeded, so the result is
    // the apply's own verdict: load true and apply without a verdict gives false.
    if (apply.executed) success = success.get<bool>() && apply.success == true;
  }

  // Written for dry runs and for both outcomes of an executed one. The refusals above return
  // before it and leave no record here.
  runtime.audit.record("ext_publish",
                       {{"identity", task.identity},
                        {"task_id", task.task_id},
                        {"profile", request.profile},
                        {"extension", request.extension},
                        {"platform", resolved->platform.version},
                        {"update_db", request.update_db},
                        {"execute", request.execute}},
                       !request.execute || success == Value(true) ? "ok" : "error",
                       request.execute ? "" : "dry-run");

  // The answer is ok even when a designer run failed, so a caller has to read success; null there
  // means a dry run.
  Value answer = ok_result({{"task", task.as_dict()},
                            {"profile", request.profile},
                            {"platform", resolved->platform.version},
                            {"extension", request.extension},
                            {"source_dir", ext_dir},
                            {"executed", request.execute},
                            {"success", success},
                            {"note", "Publishing does not re-check the code; ext_verify does that."},
                            {"steps", steps}});
  return answer;
}

// The defaults make a call with only the required arguments a dry run that still passes through
// the gate: execute is off, while update_db and require_verified are on. Publishing unchecked
// sources or skipping the apply has to be asked for.
Tool ext_publish_tool() {
  return {"ext_publish",
          "Load the task's extension sources (ext area) into the profile's base and, by default, apply them to the "
          "database (/UpdateDBCfg, a second run). Refused unless the newest ext_verify of this task and extension "
          "passed for the sources as they are now (any upload since then needs a new ext_verify). DRY-RUN by default: "
          "pass execute=true to run; a production profile also needs confirm_production.",
          {{"task_id", ParamType::text, "The task whose ext area holds the extension", true},
           {"profile", ParamType::text, "Credential profile of the base to publish into", true},
           {"extension", ParamType::text, "Extension name to load the sources as", true},
           {"identity", ParamType::text, "Who owns the sandbox", false, "default"},
           {"update_db", ParamType::boolean, "Apply the loaded extension to the database after the load", false, true},
           {"require_verified", ParamType::boolean,
            "Refuse sources whose newest ext_verify did not pass (false: publish unchecked sources deliberately)",
            false, true},
           {"platform_version", ParamType::text, "Build to use (version prefix); overrides the profile's pin"},
           {"execute", ParamType::boolean, "Run it (default: a dry run that shows the exact commands)", false, false},
           {"confirm_production", ParamType::boolean,
            "Run even though the profile is marked as the working base: only on its owner's explicit instruction",
            false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            // platform_version is read as optional so that leaving it out reaches resolve as
            // absent rather than as an empty version.
            return ext_publish(runtime, {.task_id = args.text("task_id"),
                                         .profile = args.text("profile"),
                                         .extension = args.text("extension"),
                                         .identity = args.text("identity"),
                                         .update_db = args.flag("update_db"),
                                         .require_verified = args.flag("require_verified"),
                                         .platform_version = args.optional_text("platform_version"),
                                         .execute = args.flag("execute")});
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it loads into an infobase, and a load cut short can leave the infobase broken"),
           .needs = Needs::profile,
           .title = "Publish a task's extension",
           .outputs = {{"task", OutputType::mapping},
                       {"profile", OutputType::text},
                       {"platform", OutputType::text},
                       {"extension", OutputType::text},
                       {"source_dir", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"success", OutputType::boolean},
                       {"note", OutputType::text},
                       {"steps", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
