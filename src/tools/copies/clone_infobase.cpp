/*
 * Clones a file infobase into another directory, either by copying its single base file or by a
 * dump, create and restore round trip. The tool's handler turns the arguments into a request;
 * clone_infobase resolves the profile, checks kind, method and target, and hands an absolute
 * target path to the worker for the chosen method. Both workers refuse an executed run when the
 * target already holds a base file, and with execute=false both only describe what would run. A
 * failed copy comes back as an error, while a failed step of the round trip comes back as an ok
 * answer with success=false, so callers have to look at both.
 */
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/file_copy.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "onec/designer.h"
#include "tools/common.h"
#include "tools/copies/family.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBaseFile = "1Cv8.1CD";

// The directory as one absolute path without a trailing separator: what the
// answer shows and what a copy's profile stores, whatever form was passed.
fs::path normalised_dir(const std::string& text) {
  // A relative path is resolved against the process's current directory. The normalising works on
  // the text alone, so the directory need not exist yet and symbolic links stay as written.
  fs::path path = fs::absolute(path_from_utf8(text)).lexically_normal();
  // A path that ends in a separator has an empty filename, and its parent_path is the same
  // directory without the separator: "/data/a/../b/" normalises to "/data/b/" and comes out as
  // "/data/b". A bare root has no filename either and is returned as it is.
  if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
  return path;
}

// The system's own words for a failed copy, without the library's prefix.
std::string system_text(const fs::filesystem_error& failure) {
  // Text that does not start with this exact prefix passes through whole, so a library that words
  // its messages differently loses nothing. The result is an owned string because what() points
  // into the exception.
  constexpr std::string_view prefix = "filesystem error: ";
  std::string_view text = failure.what();
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

// Shared by the check before the work and by the copy that finds the file there after all, so the
// caller reads the same advice either way.
std::string occupied(const fs::path& destination) {
  return fmt::format("target already holds a base: {} — remove it or pick another directory", path_to_utf8(destination));
}

// execute is a constant here because copy_base calls this only after its dry run has returned.
Value copy_audit_args(const CloneRequest& request, const fs::path& target) {
  return {{"profile", request.profile}, {"method", "copy"}, {"target_dir", path_to_utf8(target)}, {"execute", true}};
}

// Copies the base file, never opening the base: no exclusive lock, nothing
// the source's users could notice.
Value copy_base(const Runtime& runtime, const CloneRequest& request, const ProfileRecord& profile,
                const fs::path& target) {
  // The profile's file field names the infobase directory, not the file in it, so the base file
  // name is appended on both sides.
  const fs::path source = path_from_utf8(field_text(profile, "file")) / kBaseFile;
  const fs::path destination = target / kBaseFile;
  // The dry run returns before anything is created or audited. A missing source is shown as
  // source_exists=false in an ok answer, where an executed run would answer with an error.
  if (!request.execute) {
    return ok_result({{"profile", request.profile},
                      {"method", "copy"},
                      {"target_dir", path_to_utf8(target)},
                      {"executed", false},
                      {"dry_run", true},
                      {"command", fmt::format("copy {} -> {}", path_to_utf8(source), path_to_utf8(destination))},
                      {"source_exists", is_regular_file_quietly(source)},
                      {"note", "The source base is copied, never opened — no exclusive lock, no risk to production. "
                               "Pass execute=true to run."}});
  }
  if (!is_regular_file_quietly(source))
    return error_result(fmt::format("file infobase not found: {}. A file infobase directory must contain 1Cv8.1CD; "
                                    "check the profile's 'file' path.",
                                    path_to_utf8(source)));
  // Answers the common case before any directory is made. It cannot settle the matter, because
  // another process may create the file right after; the no-replace copy below is what decides,
  // and its file_exists error leads to the same answer.
  if (exists_quietly(destination)) return error_result(occupied(destination));

  // Declared outside the try block because the byte count is read after it.
  FileCopyOutcome outcome;
  // The steady clock never runs backwards, so a change of the system time during a long copy
  // cannot distort the duration.
  const auto started = std::chrono::steady_clock::now();
  try {
    // An existing directory is fine here and missing parents are made on the way. The call sits
    // inside the try block because this overload reports failure by throwing filesystem_error.
    fs::create_directories(target);
    outcome = copy_file_no_replace(source, destination);
  } catch (const fs::filesystem_error& failure) {
    // Whatever failed, the copy left no base file behind: a retry starts clean.
    runtime.audit.record("clone_infobase", copy_audit_args(request, target), "error", system_text(failure));
    // The target was filled between the check above and the copy. The audit record keeps the
    // system's own text, while the caller gets the advice on what to do.
    if (failure.code() == std::errc::file_exists) return error_result(occupied(destination));
    return error_result("copy failed: " + system_text(failure));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // Rounds to one decimal place: 12.34 s becomes 123.4, then 123, then 12.3. The audit text and
  // the answer both use this rounded value.
  const double seconds = std::round(elapsed.count() * 10.0) / 10.0;

  runtime.audit.record("clone_infobase", copy_audit_args(request, target), "ok",
                       fmt::format("{} bytes in {:.1f}s", outcome.bytes, seconds));
  // The connection string is built from the directory, not from the base file that dest names.
  return ok_result({{"profile", request.profile},
                    {"method", "copy"},
                    {"target_dir", path_to_utf8(target)},
                    {"executed", true},
                    {"success", true},
                    {"source", path_to_utf8(source)},
                    {"dest", path_to_utf8(destination)},
                    {"size_bytes", outcome.bytes},
                    {"seconds", seconds},
                    {"connection", onec::file_conn_string(path_to_utf8(target))}});
}

// Through a .dt: dump the source, create an empty base, restore into it. Only
// for a copy that crosses a format or platform boundary: /DumpIB opens the
// source exclusively and the whole takes minutes. Each run goes ahead however
// the one before ended, so the answer shows every step.
Value dump_and_restore(const Runtime& runtime, const CloneRequest& request, const Resolved& resolved,
                       const fs::path& target) {
  // Checked before any step runs, so a refusal leaves no dump and no new directory behind. A dry
  // run skips it and goes on to show all three commands.
  if (request.execute && exists_quietly(target / kBaseFile)) return error_result(occupied(target / kBaseFile));

  // The timestamp in the name keeps dumps of the same profile taken at different times apart.
  // Nothing here deletes the .dt afterwards, so it stays in the backups directory.
  const fs::path transfer =
      runtime.layout.backups_dir() / fmt::format("{}-clone-{}.dt", slugify(request.profile), timestamp());
  const std::string connection = onec::file_conn_string(path_to_utf8(target));
  // Only an executed run may touch the disk; both directories have to exist before the designer is
  // told to write into them.
  if (request.execute) {
    fs::create_directories(transfer.parent_path());
    fs::create_directories(target);
  }

  const auto& platform = resolved.platform;
  // This step runs with the source's own profile, so it signs in with the source's credentials.
  const onec::CommandResult dump =
      onec::run_designer(platform, resolved.profile, {"/DumpIB", path_to_utf8(transfer)}, log_path(runtime, "clone-dump"),
                         {.execute = request.execute, .artifact = path_to_utf8(transfer)});
  const onec::CommandResult create = onec::run_createinfobase(platform, connection, log_path(runtime, "clone-create"),
                                                              std::nullopt, {.execute = request.execute});
  // The new base has no users yet: the restore signs in with nothing.
  const ProfileRecord fresh = {{"kind", "file"}, {"file", path_to_utf8(target)}};
  // It has to run with the fresh profile: /RestoreIB replaces the content of the base it is
  // pointed at, so passing the source's profile here would aim it at the source.
  const onec::CommandResult restore =
      onec::run_designer(platform, fresh, {"/RestoreIB", path_to_utf8(transfer)}, log_path(runtime, "clone-restore"),
                         {.execute = request.execute, .artifact = path_to_utf8(target)});

  // A step that gives no verdict counts as failed. In a dry run this value means nothing, which is
  // why the answer below puts null in its place.
  const bool succeeded = dump.success.value_or(false) && create.success.value_or(false) &&
                         restore.success.value_or(false);
  // Dry runs are recorded here too, as ok with the remark "dry-run"; an executed run is recorded
  // by the outcome of its three steps together.
  runtime.audit.record("clone_infobase",
                       {{"profile", request.profile}, {"target_dir", path_to_utf8(target)}, {"execute", request.execute}},
                       !request.execute || succeeded ? "ok" : "error", request.execute ? "" : "dry-run");
  // A failed step does not turn this into an error answer: executed stays true, success is false,
  // and steps tells which run went wrong.
  return ok_result({{"profile", request.profile},
                    {"platform", platform.version},
                    {"method", "dump"},
                    {"target_dir", path_to_utf8(target)},
                    {"executed", request.execute},
                    {"success", request.execute ? Value(succeeded) : Value(nullptr)},
                    {"steps",
                     {{"dump", dump.to_mapping()}, {"create", create.to_mapping()}, {"restore", restore.to_mapping()}}}});
}

}  // namespace

Value clone_infobase(const Runtime& runtime, const CloneRequest& request) {
  // An optional lets the value be built inside the try block and used after it.
  std::optional<Resolved> resolved;
  try {
    resolved.emplace(resolve(runtime, request.profile, request.platform_version));
  } catch (const ToolInputError& failure) {
    return error_result(failure.what());
  }
  // The kind is checked before the method and the target, so a client-server profile is sent to
  // the right tool whatever else was passed.
  if (field_text(resolved->profile, "kind") != "file")
    return error_result(
        "clone_infobase handles file infobases only — for a client-server base use server_clone_infobase (ibcmd), "
        "or prepare_test_copy, which picks the right one.");
  if (request.method != "copy" && request.method != "dump") return error_result("method must be 'copy' or 'dump'");
  // This has to come before normalised_dir, which is meant for text that names a directory.
  if (request.target_dir.empty()) return error_result("target_dir must name a directory");
  // The directory reaches 1cv8 inside a connection string (and, as a copy's
  // profile, in every later run there), where the platform keeps its own
  // quoting: a quote or a line break would let it add keys.

  const fs::path target = normalised_dir(request.target_dir);
  // Only "copy" and "dump" get past the check above, so whatever is not "copy" here is "dump". A
  // new method needs its branch here as well as in that check.
  if (request.method == "copy") return copy_base(runtime, request, resolved->profile, target);
  return dump_and_restore(runtime, request, *resolved, target);
}

// The defaults for method and execute repeat those of CloneRequest, which C++ callers get when
// they leave a field out, so change both together. The outputs are the union of both methods:
// command and source_exists come only from a copy, platform and steps only from a dump.
Tool clone_infobase_tool() {
  return {"clone_infobase",
          "Clone a file infobase into a new directory. method='copy' (default) copies its 1Cv8.1CD without ever "
          "opening the source; method='dump' goes through a .dt (/DumpIB, CREATEINFOBASE, /RestoreIB), for a copy "
          "that must cross a platform boundary. Never overwrites a base already in the target. DRY-RUN by default: "
          "pass execute=true to run.",
          {{"profile", ParamType::text, "Profile of the file infobase to clone", true},
           {"target_dir", ParamType::text, "Directory for the clone; must not hold a 1Cv8.1CD yet", true},
           {"method", ParamType::text, "'copy' (the base file, fast) or 'dump' (through a .dt)", false, "copy"},
           {"platform_version", ParamType::text, "Build to use (version prefix); overrides the profile's pin"},
           {"execute", ParamType::boolean, "Actually run; false answers what would run", false, false}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return clone_infobase(runtime, {.profile = args.text("profile"),
                                            .target_dir = args.text("target_dir"),
                                            .method = args.text("method"),
                                            .platform_version = args.optional_text("platform_version"),
                                            .execute = args.flag("execute")});
          },
          {.effect = Effect::reads,
           .stop = never_stopped("it makes a new infobase, and a half-made copy would be left behind"),
           .needs = Needs::profile,
           .title = "Clone a file infobase",
           .classes = {{"target_dir", ValueClass::path}, {"method", ValueClass::plain_name}},
           .outputs = {{"profile", OutputType::text},
                       {"method", OutputType::text},
                       {"target_dir", OutputType::text},
                       {"executed", OutputType::boolean},
                       {"dry_run", OutputType::boolean},
                       {"command", OutputType::text},
                       {"source_exists", OutputType::boolean},
                       {"note", OutputType::text},
                       {"success", OutputType::boolean},
                       {"source", OutputType::text},
                       {"dest", OutputType::text},
                       {"size_bytes", OutputType::integer},
                       {"seconds", OutputType::integer},
                       {"connection", OutputType::text},
                       {"platform", OutputType::text},
                       {"steps", OutputType::mapping}}}};
}

}  // namespace tavrin::tools
