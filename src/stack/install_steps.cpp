#include "stack/install_steps.h"

#include <system_error>

#include "core/crypto.h"
#include "core/errors.h"
#include "core/file_lock.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/url_credentials.h"
#include "proc/process.h"
#include "stack/server_source.h"

namespace tavrin::stack {

namespace fs = std::filesystem;
using Value = nlohmann::ordered_json;

namespace {

// Shell-style matching of a whole name: "*" any run, "?" one character.
bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
      if (matches(pattern.substr(1), name.substr(skip))) return true;
    return false;
  }
  if (name.empty() || (pattern.front() != '?' && pattern.front() != name.front())) return false;
  return matches(pattern.substr(1), name.substr(1));
}

// Whether anything, a dangling link included, is at the path.
bool occupied(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found || (error && error != std::errc::no_such_file_or_directory);
}

// A hidden sibling of the server directory for a fetch in progress: never a
// name `require_server_dir` accepts, so nothing mistakes it for a server.
fs::path partial_sibling(const fs::path& server_dir) {
  return server_dir.parent_path() / path_from_utf8("." + path_to_utf8(server_dir.filename()) + ".partial-" +
                                                   to_hex(random_bytes(4)));
}

// The tree below `src` into the new directory `dst`, leaving out the
// copy-ignore names. Links are followed, as a copy of the files they name.
void copy_tree(const fs::path& src, const fs::path& dst) {
  fs::create_directory(dst);
  for (const auto& entry : fs::directory_iterator(src)) {
    const fs::path name = entry.path().filename();
    if (ignored_by_copy(path_to_utf8(name))) continue;
    if (entry.is_directory())
      copy_tree(entry.path(), dst / name);
    else
      fs::copy_file(entry.path(), dst / name);
  }
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

Value dry_run(const Step& step) { return {{"step", step.name}, {"executed", false}, {"action", step.detail}}; }

// The texts of a run record with every URL's credentials masked.
Value masked_record(Value record) {
  for (const char* key : {"command", "output", "error"})
    if (record.contains(key) && record[key].is_string())
      record[key] = mask_url_credentials(record[key].get<std::string>());
  return record;
}

Value run_exec(const Step& step, const std::vector<std::string>& argv) {
  proc::RunOptions options;
  options.cwd = step.cwd;
  Value record = masked_record(proc::run(argv, options));
  record["step"] = step.name;
  return record;
}

Value failed_exec(const Step& step, const std::string& error) {
  return {{"executed", true},
          {"command", mask_url_credentials(proc::display(*step.argv))},
          {"success", false},
          {"error", error},
          {"step", step.name}};
}

Value run_copy(const Step& step) {
  Value record = {{"step", step.name}, {"executed", true}};
  const auto fail = [&](const std::string& error) {
    record["success"] = false;
    record["error"] = error;
    return record;
  };
  if (occupied(*step.dst)) return fail("destination already exists: " + path_to_utf8(*step.dst));
  if (!is_directory_quietly(*step.src)) return fail("source not found: " + path_to_utf8(*step.src));
  const fs::path partial = partial_sibling(*step.dst);
  try {
    fs::create_directories(step.dst->parent_path());
    copy_tree(*step.src, partial);
    // Checked again: a directory that appeared meanwhile is not replaced.
    if (occupied(*step.dst)) {
      remove_quietly(partial);
      return fail("destination already exists: " + path_to_utf8(*step.dst));
    }
    fs::rename(partial, *step.dst);
  } catch (const fs::filesystem_error& error) {
    remove_quietly(partial);
    return fail(error.what());
  }
  record["success"] = true;
  record["action"] = step.detail;
  return record;
}

// A URL given with a user and password ("https://user:token@host/repo.git")
// without them; nothing when it carries none. git keeps the clone's URL as
// the origin in .git/config, readable by every local user, so the
// credentials must not stay there.
std::optional<std::string> url_without_credentials(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return std::nullopt;
  const auto authority = scheme + 3;
  const auto end = url.find_first_of("/?#", authority);
  const auto at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < authority) return std::nullopt;
  const std::string scheme_name = lower_utf8(url.substr(0, scheme));
  // Over http(s) a lone user name is an access token; elsewhere (ssh) it is
  // the account to log in as and stays, only a password goes.
  if (scheme_name == "http" || scheme_name == "https") return url.substr(0, authority) + url.substr(at + 1);
  const auto colon = url.find(':', authority);
  if (colon == std::string::npos || colon > at) return std::nullopt;
  return url.substr(0, colon) + url.substr(at);
}

// The clone goes to a hidden sibling and is renamed into place once git has
// finished, so a clone that fails half-way leaves no server directory.
Value run_clone(const Step& step, const fs::path& server_dir) {
  if (occupied(server_dir)) return failed_exec(step, "destination already exists: " + path_to_utf8(server_dir));
  const fs::path partial = partial_sibling(server_dir);
  auto argv = *step.argv;
  argv.back() = path_to_utf8(partial);
  std::error_code error;
  fs::create_directories(server_dir.parent_path(), error);
  Value record = run_exec(step, argv);
  const std::string& url = argv[argv.size() - 2];
  if (const auto clean = url_without_credentials(url); clean && record.value("success", false)) {
    const Value reset = run_exec(step, {argv.front(), "-C", path_to_utf8(partial), "remote", "set-url", "origin", *clean});
    if (!reset.value("success", false)) {
      record["success"] = false;
      record["error"] = "cannot remove the credentials from the clone's origin URL: " +
                        reset.value("output", reset.value("error", std::string()));
    }
  }
  if (record.value("success", false)) {
    fs::rename(partial, server_dir, error);
    if (error) {
      record["success"] = false;
      record["error"] = "cannot move the clone into place: " + os_error_text(error);
    }
  }
  if (!record.value("success", false)) remove_quietly(partial);
  return record;
}

}  // namespace

bool ignored_by_copy(std::string_view name) {
  for (const auto pattern : COPY_IGNORE)
    if (matches(pattern, name)) return true;
  return false;
}

fs::path install_lock_file(const fs::path& server_dir) {
  return server_dir.parent_path().parent_path() /
         path_from_utf8(".servers-" + path_to_utf8(server_dir.filename()) + ".lock");
}

void require_server_dir(const fs::path& server_dir) {
  const std::string name = path_to_utf8(server_dir.filename());
  bool climbs = false;
  for (const auto& part : server_dir) climbs = climbs || part == "..";
  if (climbs || !is_plain_server_name(name) || server_dir.parent_path().filename() != "servers")
    throw ValueError("not a server directory: '" + path_to_utf8(server_dir) +
                     "' (expected <stack_root>/servers/<name> with a plain name)");
}

Value Step::to_json() const {
  Value shown = {{"name", name}, {"detail", detail}, {"kind", kind}};
  if (argv) {
    Value args = Value::array();
    for (const auto& arg : *argv) args.push_back(mask_url_credentials(arg));
    shown["argv"] = std::move(args);
  }
  if (cwd) shown["cwd"] = path_to_utf8(*cwd);
  if (src) shown["src"] = path_to_utf8(*src);
  if (dst) shown["dst"] = path_to_utf8(*dst);
  return shown;
}

std::vector<Step> plan_install(const fs::path& server_dir, const InstallOptions& options) {
  require_server_dir(server_dir);
  const std::string dir = path_to_utf8(server_dir);
  std::vector<Step> steps;

  if (options.source_path) {
    steps.push_back({.name = "copy",
                     .detail = "copy " + path_to_utf8(*options.source_path) + " -> " + dir,
                     .kind = "copy",
                     .src = *options.source_path,
                     .dst = server_dir});
  } else if (options.repo) {
    std::vector<std::string> clone = {"git", "clone", "--depth", "1"};
    if (options.ref) clone.insert(clone.end(), {"--branch", *options.ref});
    clone.insert(clone.end(), {*options.repo, dir});
    steps.push_back({.name = "git-clone",
                     .detail = mask_url_credentials(proc::display(clone)),
                     .kind = "exec",
                     .argv = std::move(clone)});
  } else {
    throw ValueError("either repo or source_path is required");
  }

  const std::string python = options.python_exe ? *options.python_exe : path_to_utf8(proc::host_python());
  std::vector<std::string> venv = {python, "-m", "venv", path_to_utf8(server_dir / ".venv")};
  steps.push_back({.name = "venv", .detail = proc::display(venv), .kind = "exec", .argv = std::move(venv)});

  std::vector<std::string> deps = {path_to_utf8(proc::venv_python(server_dir)), "-m", "pip", "install", "-q"};
  if (options.find_links) deps.insert(deps.end(), {"--no-index", "--find-links", *options.find_links});
  if (options.install == "requirements")
    deps.insert(deps.end(), {"-r", options.subdir.empty() ? "requirements.txt" : options.subdir + "/requirements.txt"});
  else
    deps.insert(deps.end(), {"-e", options.subdir.empty() ? "." : options.subdir});
  steps.push_back({.name = "deps",
                   .detail = mask_url_credentials(proc::display(deps)),
                   .kind = "exec",
                   .argv = std::move(deps),
                   .cwd = server_dir});
  return steps;
}

Value run_fetch(const Step& step, const fs::path& server_dir) {
  return step.name == "git-clone" ? run_clone(step, server_dir) : run_step(step, true);
}

Value run_step(const Step& step, bool execute) {
  if (!execute) return dry_run(step);
  if (step.kind == "copy") return run_copy(step);
  return run_exec(step, *step.argv);
}

Value install(const fs::path& server_dir, bool execute, const InstallOptions& options) {
  const auto steps = plan_install(server_dir, options);
  Value record = {{"executed", execute}, {"success", nullptr}, {"server_dir", path_to_utf8(server_dir)},
                  {"steps", Value::array()}};
  if (!execute) {
    for (const auto& step : steps) record["steps"].push_back(run_step(step, false));
    return record;
  }

  // Two installs of one name (a client retrying a slow clone) would both
  // find the name free, and the loser's clean-up would take the winner's
  // finished server with it. Held until this install is done.
  std::error_code made;
  fs::create_directories(server_dir.parent_path(), made);
  const FileLock lock(install_lock_file(server_dir));

  bool success = true;
  bool created = false;  // this call's fetch moved its tree into place
  for (const auto& step : steps) {
    const bool fetch = step.name != "venv" && step.name != "deps";
    Value result = fetch ? run_fetch(step, server_dir) : run_step(step, true);
    success = result.value("success", false);
    created = created || (fetch && success);
    record["steps"].push_back(std::move(result));
    if (!success) break;
  }
  record["success"] = success;

  // Only the directory this call's own fetch put in place is removed; a
  // failed fetch has already removed its hidden partial tree, and whatever
  // holds the name then belongs to someone else.
  if (!success && created && occupied(server_dir)) {
    std::error_code error;
    fs::remove_all(server_dir, error);
    if (error)
      record["cleanup_error"] = "cannot remove " + path_to_utf8(server_dir) + ": " + os_error_text(error);
    else
      record["removed"] = path_to_utf8(server_dir);
  }
  return record;
}

}  // namespace tavrin::stack
