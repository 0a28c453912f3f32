/*
 * Decides whether a task's extension loads and compiles by running the designer twice against one
 * base: first a load of the sources, then a module check. ext_verify chooses that base, either a
 * scratch copy of a file base or the named base itself, and settles refusals for in-place work
 * before the designer starts. A load that ran and failed ends the call before the check; a dry run
 * passes through both steps without a verdict. The audit entry carries digests taken before the
 * load, which tie the verdict to the sources it was reached on.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/quote.h"
#include "core/text.h"
#include "onec/designer.h"
#include "onec/diagnostics.h"
#include "sources/sandbox.h"
#include "tools/common.h"
#include "tools/copies/family.h"
#include "tools/deploy/family.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

// Applies to each designer run on its own, so load and check together may take up to 7200 seconds,
// with the time for copying the base on top.
constexpr std::chrono::seconds kVerifyRunTimeout{3600};
// The two mode names are not just internal: they go out in the answer and into the audit record,
// so changing the text changes what callers and log readers see.
constexpr std::string_view kInPlace = "in-place";
constexpr std::string_view kScratch = "scratch-copy";
constexpr std::size_t kLogTail = 4000;

// The profiles, other than this one, that were copied from it.
std::vector<std::string> copies_of(const Runtime& runtime, const std::string& profile) {
  // The local keeps the profiles alive while items() walks them; iterating over a temporary here
  // would leave the loop with dangling references.
  std::vector<std::string> names;
  const auto profiles = runtime.secrets.profiles();
  for (const auto& [name, record] : profiles.items())
    if (name != profile && field_text(record, "test_copy_of") == profile) names.push_back(name);
  // Sorted so that the refusal message built from the names does not depend on the order in which
  // the profiles are stored.
  std::sort(names.begin(), names.end());
  return names;
}

// Why an existing scratch copy cannot stand for this profile's base; none
// when it can.
std::optional<std::string> reuse_refusal(const fs::path& dir, const std::string& profile, const std::string& file) {
  // The text returned is a note and not an error: make_scratch goes on to copy afresh and attaches
  // it to the step. The checks run from no record at all, to another profile, to the same profile
  // with another base.
  const auto source = read_scratch_source(dir);
  if (!source)
    return fmt::format("not reused: nothing records which profile the scratch copy in {} was made from — copied afresh",
                       path_to_utf8(dir));
  if (source->profile != profile)
    return fmt::format("not reused: the scratch copy in {} was made from profile {}, not {} (names without Latin "
                       "letters or digits share one scratch directory) — copied afresh",
                       path_to_utf8(dir), quoted_literal(source->profile), quoted_literal(profile));
  // The profile may have been pointed at another base since the copy was made. The two values are
  // compared as recorded, without asking the file system, so another spelling of the same place
  // also leads to a fresh copy.
  if (source->file != file)
    return fmt::format("not reused: the scratch copy was made from the base in {}, and profile {} now names {} — "
                       "copied afresh",
                       source->file, quoted_literal(profile), file);
  return std::nullopt;
}

// The outcome of make_scratch. When error is set the caller returns it and drops step; otherwise
// step becomes the "scratch" entry of the answer's steps.
struct Scratch {
  Value step;
  std::optional<std::string> error;  // the copy failed: the tool's error
};

// The scratch copy of the profile's base: reused when asked and it was made
// from the same profile and base, else copied anew with clone_infobase.
Scratch make_scratch(const Runtime& runtime, const VerifyRequest& request, const ProfileRecord& profile,
                     const fs::path& dir) {
  const fs::path base = dir / "1Cv8.1CD";
  const std::string source_file = field_text(profile, "file");
  std::optional<std::string> note;
  // Reuse needs both fresh=false and a base file already in the directory. Without such a file
  // there is nothing to refuse, so the new copy carries no note.
  if (!request.fresh && exists_quietly(base)) {
    note = reuse_refusal(dir, request.profile, source_file);
    if (!note) return {{{"reused", path_to_utf8(dir)}}, std::nullopt};
  }
  // The old base goes before the copying starts, so a later call with fresh=false does not find it
  // if the copy fails. A failed removal is not reported here; the result of clone_infobase
  // decides. A dry run leaves the old base in place.
  if (request.execute) {
    std::error_code ignored;
    fs::remove(base, ignored);
  }
  Value step = clone_infobase(runtime, {.profile = request.profile,
                                        .target_dir = path_to_utf8(dir),
                                        .method = "copy",
                                        .platform_version = request.platform_version,
                                        .execute = request.execute});
  if (step.value("status", std::string()) == "error")
    return {step, "scratch copy failed: " + step.value("error", std::string())};
  // Written only after a copy that really ran and did not fail, because reuse_refusal relies on
  // this record to say what the base in the directory was made from.
  if (request.execute) write_scratch_source(dir, {request.profile, source_file});
  if (note) step["note"] = *note;
  return {step, std::nullopt};
}

// The profile pointed at the scratch copy: its logins carry over.
ProfileRecord scratch_profile(const ProfileRecord& profile, const fs::path& dir) {
  // Builds a new record, so the caller's profile stays as it was. "file" receives the directory of
  // the scratch copy, not the path of the 1Cv8.1CD inside it.
  ProfileRecord target = ProfileRecord::object();
  for (const auto& [field, value] : profile.items())
    if (field != "file") target[field] = value;
  target["kind"] = "file";
  target["file"] = path_to_utf8(dir);
  return target;
}

// Shared by the entry for a failed load and the one at the end, so both carry the same keys and
// can be compared. Only the final entry adds "execute".
Value audit_args(const sandbox::TaskDir& task, const VerifyRequest& request, const Resolved& resolved,
                 std::string_view mode) {
  return {{"identity", task.identity},
          {"task_id", task.task_id},
          {"profile", request.profile},
          {"extension", request.extension},
          {"platform", resolved.platform.version},
          {"mode", mode}};
}

}  // namespace

// Problems met before the load come back as error results. Once the designer has run, a bad
// extension is an ok result with passed=false: the tool did its work and the answer is no. passed
// is null when the check did not run, as in a dry run.
Value ext_verify(const Runtime& runtime, const VerifyRequest& request) {
  sandbox::TaskDir task;
  try {
    task = sandbox::task_dir(runtime.layout.tasks_dir(), request.identity, request.task_id);
  } catch (const sandbox::SandboxError& refusal) {
    return error_result(refusal.what());
  }
  // Asked before the profile is resolved and before any base is copied, so sources without their
  // root file cost no copy and no designer run.
  if (!is_regular_file_quietly(task.ext() / "Configuration.xml"))
    return error_result(fmt::format("no Configuration.xml in {} — the extension is not assembled. Send its sources "
                                    "with ext_sync first.",
                                    path_to_utf8(task.ext())));

  // An optional because the value is made inside the try block and needed long after it.
  std::optional<Resolved> resolved;
  try {
    resolved.emplace(resolve(runtime, request.profile, request.platform_version));
  } catch (const ToolInputError& failure) {
    return error_result(failure.what());
  }
  // A reference into resolved, so resolved must not be emplaced again or reset while profile is in
  // use.
  const ProfileRecord& profile = resolved->profile;
  const std::string kind = field_text(profile, "kind");
  const std::string stamp = field_text(profile, "test_copy_of");

  // Verifying loads the extension into whatever base it is given: only a
  // copy may take it, and only a file base can be copied here cheaply.
  std::string_view mode;
  // A file base goes to a scratch copy even when it is stamped, unless in_place is set. A profile
  // of another kind runs in place if it has a stamp or in_place is set, and is refused if it has
  // neither.
  if (request.in_place || (kind != "file" && !stamp.empty())) {
    mode = kInPlace;
  } else if (kind == "file") {
    mode = kScratch;
  } else {
    return error_result(fmt::format(
        "profile {} (kind={}) cannot be copied cheaply the way a file base can, and it carries no test_copy_of stamp, "
        "so this tool cannot tell it from a production base — while verifying loads the extension into whatever base "
        "it is given. Either make a copy with prepare_test_copy (it stamps the profile it registers, and verifying "
        "against it then needs no flags), or, if this profile IS a copy made earlier, pass in_place=true to say so.",
        quoted_literal(request.profile), quoted_literal(kind)));
  }

  // Declared outside the branch because its fields are copied into the final answer in both modes;
  // only in-place mode fills it from production_guard.
  ProductionGuard guard;
  if (mode == kInPlace) {
    // Stands before the production guard, so neither in_place nor confirm_production gets past it:
    // a base that other profiles name as their source is not loaded into, whatever the flags say.
    if (const auto copies = copies_of(runtime, request.profile); !copies.empty())
      return error_result(fmt::format("refusing to load into {} in place: profile(s) {} record it as the base they "
                                      "were copied from, which makes this the original. Verify against the copy "
                                      "instead.",
                                      quoted_literal(request.profile), fmt::join(copies, ", ")));
    guard = production_guard(runtime, request.profile, profile, "ext_verify",
                             {.execute = request.execute, .confirm_production = request.confirm_production, .run = true});
    if (guard.refusal) return *guard.refusal;
  }

  Value steps = Value::object();
  // Starts as the named profile and is replaced in scratch mode. Both designer runs below must use
  // target and not profile, or they would work on the original base.
  ProfileRecord target = profile;
  fs::path scratch;
  if (mode == kInPlace) {
    steps["target"] = {{"mode", kInPlace},
                       {"profile", request.profile},
                       {"test_copy_of", stamp.empty() ? Value(nullptr) : Value(stamp)},
                       {"note", "the extension is loaded into this base, not into a copy"}};
  } else {
    // The directory is chosen from the profile and the task id, so a later call for the same pair
    // comes back to it; this is what lets fresh=false find an earlier copy.
    scratch = scratch_dir(runtime, request.profile, task.task_id);
    auto made = make_scratch(runtime, request, profile, scratch);
    if (made.error) return error_result(*made.error);
    steps["scratch"] = std::move(made.step);
    target = scratch_profile(profile, scratch);
  }

  // What this verification vouches for is what the load reads: a private
  // copy of the area (in a dry run, the area itself), so files that arrive
  // while the designer starts change neither. ext_publish publishes only
  // sources with this digest.
  std::optional<sandbox::Snapshot> taken;
  // Held at function level because ext_dir below names its directory and the load reads from
  // there. Narrowing its scope could take the files away before the designer gets to them.
  if (request.execute) taken.emplace(task.ext(), "_verify");
  // "gate" is derived from identity, task and extension, without profile or mode; those two are
  // recorded through audit_args instead.
  const Value digests = {{"gate", gate_digest(runtime, task.identity, task.task_id, request.extension)},
                         {"sources", taken ? taken->digest() : sandbox::listing_digest(task.ext())}};
  // Taken once and used for both log names, so the load log and the check log of one verification
  // can be matched.
  const std::string stamp_now = timestamp();
  const std::string ext_dir = path_to_utf8(taken ? taken->dir() : task.ext());
  const auto load = onec::run_designer(resolved->platform, target,
                                       {"/LoadConfigFromFiles", ext_dir, "-Extension", request.extension},
                                       runtime.log_names.take(task.logs(), "load", stamp_now),
                                       {.timeout = kVerifyRunTimeout, .execute = request.execute});
  steps["load"] = load.to_mapping();

  // The fields common to the failed-load answer and the final one; each answer starts from its own
  // ok_result of it.
  Value head = {{"task", task.as_dict()},
                {"profile", request.profile},
                {"platform", resolved->platform.version},
                {"extension", request.extension},
                {"mode", mode}};

  // A failed load proves nothing about the code: say whose fault it looks
  // like and stop before the check. The scratch copy stays for a look.
  if (load.executed && load.success != true) {
    // The classifier gets the log and, where there is one, the error of the run itself, since a
    // run can fail with nothing useful in its log.
    const auto failure = onec::classify_load_failure(
        {std::optional<std::string_view>(load.log),
         load.error ? std::optional<std::string_view>(*load.error) : std::nullopt});
    // The cause is added only when known: kind "a" with cause "b" reads "load failed: a/b",
    // without a cause just "load failed: a".
    std::string detail = "load failed: " + failure.kind;
    if (failure.cause) detail += "/" + *failure.cause;
    runtime.audit.record("ext_verify", audit_args(task, request, *resolved, mode), "error", detail, digests);
    Value answer = ok_result(head);
    answer["passed"] = false;
    // A run can end without a return code; -1 then stands in for it.
    answer["reason"] = failure.reason(load.returncode.value_or(-1));
    answer["failure_kind"] = failure.kind;
    if (failure.cause) answer["failure_cause"] = *failure.cause;
    answer["steps"] = steps;
    // Only the tail goes into the answer, at most the last 4000 characters, to keep the answer
    // small however long the log is.
    answer["log"] = std::string(last_characters(load.log, kLogTail));
    return answer;
  }

  // The load exits 0 for a module that does not compile: only the check says.
  const auto check = onec::run_designer(resolved->platform, target, onec::check_batch(request.extension),
                                        runtime.log_names.take(task.logs(), "check", stamp_now),
                                        {.timeout = kVerifyRunTimeout, .execute = request.execute});
  steps["check_modules"] = check.to_mapping();
  // Stays null unless the check really ran, so that "not checked" is not mistaken for "failed".
  Value passed = nullptr;
  Value diagnostics = Value::array();
  if (check.executed) {
    // Compared with true, so any outcome other than a plain success counts as not passed.
    passed = check.success == true;
    for (const auto& diagnostic : onec::parse_diagnostics(check.log)) diagnostics.push_back(diagnostic.to_mapping());
  }

  // Concerns only the scratch copy: in-place mode leaves scratch an empty path, and a dry run
  // deletes nothing. With keep_scratch=false a reused copy goes as well, so the next call has to
  // copy again.
  if (request.execute && !request.keep_scratch && mode == kScratch) {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    steps["scratch_removed"] = true;
  }

  Value args = audit_args(task, request, *resolved, mode);
  args["execute"] = request.execute;
  // A dry run is logged as "ok" though nothing was verified; its execute=false and the detail
  // "dry-run" tell it apart. When execution was asked for, a null passed is logged as "error",
  // just like false.
  const bool fine = !request.execute || passed == Value(true);
  runtime.audit.record("ext_verify", args, fine ? "ok" : "error", request.execute ? "" : "dry-run", digests);

  Value answer = ok_result(head);
  answer["executed"] = request.execute;
  answer["passed"] = passed;
  // Three cases: null when the check did not run, otherwise the message for a clean check or the
  // one for errors found.
  answer["reason"] = !check.executed        ? Value(nullptr)
                     : passed == Value(true) ? Value("CheckModules: синтаксических ошибок не обнаружено")
                                             : Value("CheckModules нашёл ошибки");
  answer["diagnostics"] = diagnostics;
  answer["error_count"] = diagnostics.size();
  answer["steps"] = steps;
  if (mode == kScratch) answer["scratch"] = path_to_utf8(scratch);
  // Copied last, so a guard field with the same key as one set above would replace it.
  for (const auto& [key, value] : guard.fields.items()) answer[key] = value;
  return answer;
}

// The defaults decide the usual run: it executes, makes a new scratch copy and keeps it
// afterwards. The production check is declared as done inside the tool because only in-place mode
// needs it, and the mode is known only once the profile has been resolved.
Tool ext_verify_tool() {
  return {"ext_verify",
          "The gate: load the task's extension sources (ext area) into a scratch copy of a file base (or, for a test "
          "copy stamped by prepare_test_copy or with in_place=true, into the base itself) and compile-check them with "
          "/CheckModules; answers passed and the diagnostics. Runs by default (execute=false shows the commands). "
          "ext_publish needs the newest verification to have passed.",
          {{"task_id", ParamType::text, "The task whose ext area holds the extension", true},
           {"profile", ParamType::text,
            "Credential profile: the source of the scratch copy, or the base loaded in place", true},
           {"extension", ParamType::text, "Extension name to load the sources as", true},
           {"identity", ParamType::text, "Who owns the sandbox", false, "default"},
           {"fresh", ParamType::boolean,
            "Remake the scratch copy; false reuses the existing one when it was made from this profile", false, true},
           {"keep_scratch", ParamType::boolean, "Keep the scratch copy after the check", false, true},
           {"in_place", ParamType::boolean,
            "Load into the named base instead of a copy (say so only for a base that IS a copy)", false, false},
           {"platform_version", ParamType::text, "Build to use (version prefix); overrides the profile's pin"},
           {"execute", ParamType::boolean, "Run it (false: only show the commands)", false, true},
           {"confirm_production", ParamType::boolean,
            "Run in place even though the profile is marked as the working base: only on its owner's explicit "
            "instruction",
            false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            // Designated initializers must follow the order in which the request's members are
            // declared. platform_version is read as optional, so a call that leaves it out stays
            // distinct from one that names a build.
            return ext_verify(runtime, {.task_id = args.text("task_id"),
                                        .profile = args.text("profile"),
                                        .extension = args.text("extension"),
                                        .identity = args.text("identity"),
                                        .fresh = args.flag("fresh"),
                                        .keep_scratch = args.flag("keep_scratch"),
                                        .in_place = args.flag("in_place"),
                                        .platform_version = args.optional_text("platform_version"),
                                        .execute = args.flag("execute"),
                                        .confirm_production = args.flag("confirm_production")});
          },
          {.effect = Effect::changes,
           .stop = stoppable_run(),
           .needs = Needs::profile,
           .title = "Verify a task's extension",
           .production = ProductionCheck::in_tool,
           .outputs = {{"task", OutputType::mapping},
                       {"profile", OutputType::text},
                       {"platform", OutputType::text},
                       {"extension", OutputType::text},
                       {"mode", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"passed", OutputType::boolean},
                       {"reason", OutputType::text},
                       {"diagnostics", OutputType::list},
                       {"error_count", OutputType::integer},
                       {"steps", OutputType::mapping},
                       {"scratch", OutputType::text},
                       {"failure_kind", OutputType::text},
                       {"log", OutputType::text}}}};
}

}  // namespace tavrin::tools
