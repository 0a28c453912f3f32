/*
 * Makes a copy of a base to work on and sets up the profiles around it. The run first checks the
 * names, then clones by the source's kind, denies the copy's scheduled jobs, stores a profile for
 * the copy and finally marks the source as production. A refused or failed clone ends the run
 * before any profile is written, whereas a failed denial is only reported. Each step returns a
 * small mapping that is gathered under steps, and the answer repeats the main results at its top
 * level. With execute=false the same path is walked and the steps say what would happen, without
 * storing anything in a profile.
 */
#include <optional>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/quote.h"
#include "onec/rac.h"
#include "tools/common.h"
#include "tools/copies/family.h"
#include "tools/server/family.h"

namespace tavrin::tools {
namespace {

// Given as the reason in the jobs step of a file copy, so that applied=false there is not taken
// for a failed attempt.
constexpr std::string_view kFileJobsReason =
    "a file infobase has no cluster-level scheduled-jobs flag; its jobs run only inside a client session, so a copy "
    "driven by DESIGNER/CheckModules never starts them. If this copy will be opened interactively, deny them in the "
    "configuration itself.";

// What made an executed clone fail although it answered ok: the first failed
// step's error, or the clone's own.
std::string clone_failure(const Value& clone) {
  // Only an explicit success=false counts as a failed step; one without that key is passed over. A
  // dump step with success=false and error "no licence" gives "dump step: no licence". When no
  // step qualifies, the clone's own error is used, then the fixed sentence.
  if (clone.contains("steps"))
    for (const auto& [name, step] : clone["steps"].items())
      if (step.value("success", true) == false)
        return fmt::format("{} step: {}", name, step.value("error", std::string("it did not succeed")));
  return clone.value("error", std::string("the clone did not succeed"));
}

// Denies the copy's scheduled jobs through the cluster, so the copy never runs
// the working base's schedule against the outside world. A failure on the way
// is reported in the step; the copy is still usable for loading and checking.
Value deny_jobs(const TestCopyRequest& request, const ProfileRecord& source) {
  // The whole sequence sits in one try block, so failing to find rac, to find the infobase or to
  // run the command all end in the same shape of answer when they throw OneCError. Other
  // exceptions pass through to the caller.
  try {
    const auto rac = onec::resolve_rac(request.platform_version);
    // A dry run does not ask the cluster for the real identifiers; these placeholders then stand
    // in the command it shows.
    std::string cluster = "<cluster-uuid>";
    std::string infobase = "<infobase-uuid>";
    // The lookup is by the copy's name, so in an executed run the clone must already exist. It
    // needs only the cluster administrator's sign-in; the infobase sign-in comes in with the
    // command below.
    if (request.execute)
      std::tie(cluster, infobase) =
          onec::find_infobase(rac, request.target,
                              {.ras = request.ras,
                               .cluster_user = field_text(source, "cluster_user"),
                               .cluster_pwd = field_text(source, "cluster_password")});
    // The infobase credentials are the source's, the same ones copy_profile carries over into the
    // copy's profile.
    const auto args = onec::deny_scheduled_jobs_args(cluster, infobase,
                                                     {.ras = request.ras,
                                                      .ib_user = field_text(source, "ib_user"),
                                                      .ib_pwd = field_text(source, "ib_password"),
                                                      .cluster_user = field_text(source, "cluster_user"),
                                                      .cluster_pwd = field_text(source, "cluster_password")});
    const onec::CommandResult run = onec::run_rac(rac, args, {.execute = request.execute});
    // Both conditions are needed: a dry run has not executed, and a run without a verdict must not
    // be reported as a denial.
    Value step = {{"applied", run.executed && run.success.value_or(false)}};
    // Held in a named value because the loop below walks a view of it; a temporary could be gone
    // before the first turn.
    const Value mapping = run.to_mapping();
    for (const auto& [key, value] : mapping.items()) step[key] = value;
    return step;
  } catch (const OneCError& failure) {
    // Returned rather than rethrown, so prepare_test_copy still registers the copy and the caller
    // sees scheduled_jobs_denied=false.
    return {{"applied", false}, {"error", failure.what()}};
  }
}

// Picks one of three outcomes, and the cluster is involved only in the last. The caller's switch
// is looked at first, so with disable_scheduled_jobs=false a file copy gives that reason too. Each
// outcome carries applied, which prepare_test_copy reads for its answer.
Value jobs_step(const TestCopyRequest& request, const ProfileRecord& source, const std::string& kind) {
  if (!request.disable_scheduled_jobs)
    return {{"applied", false}, {"reason", "disable_scheduled_jobs=false — the copy will run its schedule"}};
  if (kind == "file") return {{"applied", false}, {"reason", std::string(kFileJobsReason)}};
  return deny_jobs(request, source);
}

// The source's fields for the copy, pointed at the copy and stamped as one.
// Never a production mark: the copy is where work is to happen.
Value copy_profile(const TestCopyRequest& request, const ProfileRecord& source, const std::string& kind,
                   const Value& clone) {
  Value copy = Value::object();
  // Everything not excluded here carries over, sign-in fields included, so the copy can be opened
  // as the source was. The file field is left out for a file base because it gets its new value
  // below.
  for (const auto& [field, value] : source.items())
    if (field != "production" && !(kind == "file" && field == "file")) copy[field] = value;
  if (kind == "file") {
    copy["kind"] = "file";
    // Takes the directory from the clone's answer, which is absolute, rather than the caller's
    // text: a relative path such as "copies/test" in a stored profile would change meaning with
    // the current directory.
    copy["file"] = clone.value("target_dir", request.target);
  } else {
    // Both fields name the database, so both must change; one left as it was would still point the
    // copy's profile at the source.
    copy["db_name"] = request.target;
    copy["ref"] = request.target;
  }
  // This stamp is read back in two places: prepare_test_copy uses it to decide whether an existing
  // profile may be refreshed, and mark_source to leave a copy unmarked.
  copy["test_copy_of"] = request.profile;
  return copy;
}

// Shared by the dry run and the executed run, so the way to undo the mark is worded alike in both.
std::string mark_advice(const std::string& name) {
  return fmt::format("If it is not a working base: set_profile('{}', production=false)", name);
}

// Marks the source as the working base, so that building, running or loading
// there needs a confirmation from now on; an owner's explicit unmarking and a
// source that is itself a copy are left alone.
Value mark_source(const Runtime& runtime, const TestCopyRequest& request, const ProfileRecord& source) {
  const std::string& name = request.profile;
  // The order of the checks matters: the cases that leave the source alone come before the dry-run
  // answer, so a dry run reports the same decision an executed run would reach.
  if (is_production(source)) return {{"state", "already marked"}};
  // A profile with production=false stops here, while one with production=null is treated as if
  // the field were absent and goes on to the next check.
  if (source.contains("production") && !source["production"].is_null())
    return {{"state", "kept false"},
            {"note", fmt::format("profile '{}' has production: false set explicitly - left as the owner set it", name)}};
  // Without this, copying a copy would mark a test base as the working one and ask for
  // confirmation on every load there.
  if (const std::string original = field_text(source, "test_copy_of"); !original.empty())
    return {{"state", "not marked: source is a test copy"},
            {"note", fmt::format("'{}' is itself a copy of '{}'", name, original)}};
  if (!request.execute)
    return {{"state", "would mark"},
            {"note", fmt::format("'{}' will be marked production: true - tools that build, run or load on it will then "
                                 "need confirm_production=true. {}",
                                 name, mark_advice(name))}};
  // Only the one field is passed, to be merged into the source's profile beside its connection and
  // sign-in fields.
  runtime.secrets.set(name, {{"production", true}});
  // A record of its own, besides the closing one of the run, because the mark outlasts this run
  // and changes how other tools treat the profile.
  runtime.audit.record("prepare_test_copy", {{"profile", name}, {"production", true}}, "ok",
                       "source marked production: true");
  return {{"state", "marked"},
          {"note", fmt::format("'{}' is now marked production: true - build, run and load there only with "
                               "confirm_production=true, work on the copy. {}",
                               name, mark_advice(name))}};
}

}  // namespace

Value prepare_test_copy(const Runtime& runtime, const TestCopyRequest& request) {
  std::optional<Resolved> resolved;
  try {
    resolved.emplace(resolve(runtime, request.profile, request.platform_version));
  } catch (const ToolInputError& failure) {
    return error_result(failure.what());
  }
  const ProfileRecord& source = resolved->profile;
  // An absent name and an empty one differ: for profile "trade", absent gives "trade-test", while
  // empty stays empty and means that no profile is registered.
  const std::string copy_name = request.register_profile.value_or(request.profile + "-test");
  // Merging the copy's fields into the source's own profile would turn the
  // working base's profile into a "copy" of itself, pointing at the copy.
  if (copy_name == request.profile)
    return error_result(fmt::format("register_profile must differ from the source profile {}: the copy's fields would "
                                    "overwrite the source's own profile",
                                    quoted_literal(request.profile)));
  if (request.target.empty()) return error_result("target must name the copy's directory or database");
  // The copy's fields are merged into a profile of that name: only an
  // earlier copy of the same source may be refreshed so. Any other profile
  // (a working base among them) would be pointed at the copy, and keep its
  // production mark beside the copy's stamp.
  if (!copy_name.empty()) {
    // Checked before the clone, and in dry runs too, so a name clash costs no copying. For source
    // "trade", an existing "trade-test" stamped as a copy of "trade" passes, while one stamped
    // "stock" or carrying no stamp is refused.
    if (const auto existing = runtime.secrets.get(copy_name)) {
      const std::string original = field_text(*existing, "test_copy_of");
      if (original != request.profile)
        return error_result(fmt::format(
            "profile {} already exists and is not a test copy of {} ({}): registering the copy under that name would "
            "overwrite its connection. Pass another register_profile, or delete_profile({}) first if it is no "
            "longer needed.",
            quoted_literal(copy_name), quoted_literal(request.profile),
            original.empty() ? std::string("it carries no test_copy_of stamp")
                             : fmt::format("it is a copy of {}", quoted_literal(original)),
            quoted_literal(copy_name)));
    }
  }

  const std::string kind = field_text(source, "kind");
  Value clone;
  if (kind == "file") {
    // The method is fixed to the file copy, which does not open the source; the dump route would
    // need it exclusively.
    clone = clone_infobase(runtime, {.profile = request.profile,
                                     .target_dir = request.target,
                                     .method = "copy",
                                     .platform_version = request.platform_version,
                                     .execute = request.execute});
  } else if (kind == "server") {
    // For a client-server base the target is a database name, not a directory.
    clone = server_clone_infobase(runtime, {.profile = request.profile,
                                            .target_db_name = request.target,
                                            .platform_version = request.platform_version,
                                            .execute = request.execute});
  } else {
    return error_result(fmt::format("profile 'kind' must be 'file' or 'server', got {}", quoted_literal(kind)));
  }
  // A clone can fail in two shapes. This one is an error answer, such as a refused target; the
  // check below catches an ok answer whose run did not succeed.
  if (clone.value("status", std::string()) == "error")
    return error_result("clone failed: " + clone.value("error", std::string()));
  // An executed clone that ran but failed made no copy: registering a profile
  // for it and marking the source would send later loads into nothing.
  if (clone.value("executed", false) && clone.value("success", Value(nullptr)) == Value(false))
    return error_result("clone failed: " + clone_failure(clone));

  // The jobs step comes straight after the clone, before the copy's profile is stored, and its
  // failure does not stop what follows.
  Value steps = {{"clone", clone}, {"scheduled_jobs", jobs_step(request, source, kind)}};

  if (!copy_name.empty()) {
    const Value copy = copy_profile(request, source, kind, clone);
    if (request.execute) {
      // For an earlier copy of the same source, this points the existing profile at the new copy.
      runtime.secrets.set(copy_name, copy);
      steps["profile"] = {{"name", copy_name}, {"action", "stored"}};
    } else {
      steps["profile"] = {{"name", copy_name}, {"action", "would store"}, {"kind", kind}};
    }
  }
  // The source is marked last, once the copy exists, and also when no profile was registered for
  // the copy.
  steps["source_production"] = mark_source(runtime, request, source);

  // Refused runs and failed clones have returned by now and leave no record under this tool's
  // name, so what is recorded here is a dry run or a clone that went through.
  runtime.audit.record("prepare_test_copy",
                       {{"profile", request.profile},
                        {"target", request.target},
                        {"kind", kind},
                        {"register_profile", copy_name},
                        {"execute", request.execute}},
                       "ok", request.execute ? "" : "dry-run");

  // These lookups rely on every branch of jobs_step setting applied and every branch of
  // mark_source setting state; a new branch there must do the same.
  const Value denied = steps["scheduled_jobs"]["applied"];
  const Value state = steps["source_production"]["state"];
  return ok_result({{"profile", request.profile},
                    {"kind", kind},
                    {"target", request.target},
                    {"test_profile", copy_name.empty() ? Value(nullptr) : Value(copy_name)},
                    {"executed", request.execute},
                    {"scheduled_jobs_denied", denied},
                    {"source_production", state},
                    {"steps", steps},
                    {"next_step", copy_name.empty()
                                      ? "register a profile for the copy to address it"
                                      : fmt::format("load changes with load_config_source(profile='{}', ...)", copy_name)}});
}

// The defaults for the jobs switch, ras and execute repeat those in TestCopyRequest, so keep the
// two in step.
Tool prepare_test_copy_tool() {
  return {"prepare_test_copy",
          "Make a test copy that is safe to work on: clone the base (file copy or ibcmd for client-server), deny the "
          "copy's scheduled jobs (through rac on a cluster), register a profile for the copy stamped test_copy_of, "
          "and mark the source profile production. DRY-RUN by default: pass execute=true to run.",
          {{"profile", ParamType::text, "Profile of the base to copy", true},
           {"target", ParamType::text,
            "Directory of the copy (file base) or name of the new database (client-server base)", true},
           {"register_profile", ParamType::text,
            "Profile name for the copy; default '<profile>-test', empty registers none"},
           {"disable_scheduled_jobs", ParamType::boolean, "Deny the copy's scheduled jobs", false, true},
           {"ras", ParamType::text, "Cluster administration server (host:port) for the jobs step", false,
            std::string(onec::DEFAULT_RAS)},
           {"platform_version", ParamType::text, "Build to use (version prefix); overrides the profile's pin"},
           {"execute", ParamType::boolean, "Actually run; false answers what would run", false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            // register_profile is read as optional text because leaving it out asks for the
            // default name, while an empty text asks for no profile.
            return prepare_test_copy(runtime, {.profile = args.text("profile"),
                                               .target = args.text("target"),
                                               .register_profile = args.optional_text("register_profile"),
                                               .disable_scheduled_jobs = args.flag("disable_scheduled_jobs"),
                                               .ras = args.text("ras"),
                                               .platform_version = args.optional_text("platform_version"),
                                               .execute = args.flag("execute")});
          },
          {.effect = Effect::reads,
           .stop = never_stopped("it makes a new infobase, and a half-made copy would be left behind"),
           .needs = Needs::profile,
           .title = "Prepare a test copy",
           .classes = {{"target", ValueClass::path},
                       {"register_profile", ValueClass::plain_name},
                       {"ras", ValueClass::platform_value}},
           .outputs = {{"profile", OutputType::text},
                       {"kind", OutputType::text},
                       {"target", OutputType::text},
                       {"test_profile", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"scheduled_jobs_denied", OutputType::boolean},
                       {"source_production", OutputType::text},
                       {"steps", OutputType::mapping},
                       {"next_step", OutputType::text}}}};
}

}  // namespace tavrin::tools
