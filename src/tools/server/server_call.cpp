/*
 * Holds the steps that client-server tools share around an ibcmd run. A tool starts with
 * ServerCall::open, which turns a profile name into a call carrying the profile, the executable,
 * the data directory and ready-made DBMS flags. It then joins those flags to its own words with
 * ibcmd_command, creates the directories it needs and passes the arguments to run. The free
 * functions at the end turn the results into an audit record and answer fields. The execute switch
 * is not stored in the call, so the tool passes it to each step that depends on it.
 */
#include "tools/server/server_call.h"

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/quote.h"
#include "onec/ibcmd.h"
#include "tools/common.h"

namespace tavrin::tools {

namespace {

constexpr auto IBCMD_TIMEOUT = std::chrono::seconds(3600);

ServerFlags server_flags(const ProfileRecord& profile, const std::string& data_dir) {
  return {
      .dump = onec::dbms_args(profile, {.user_flag = "--database-user", .data_dir = data_dir, .with_name = false}),
      .infobase = onec::dbms_args(profile, {.user_flag = "--db-user", .data_dir = data_dir, .with_ib_auth = true}),
  };
}

}  // namespace

std::variant<ServerCall, Value> ServerCall::open(const Runtime& runtime, const std::string& profile_name,
                                                 const std::optional<std::string>& platform_version,
                                                 const std::optional<std::string>& data_dir) {
  // Only a OneCError becomes an answer here; other exceptions pass through to the caller.
  try {
    auto profile = runtime.secrets.get(profile_name);
    if (!profile) throw OneCError(fmt::format("no such profile: {}", quoted_literal(profile_name)));
    if (field_text(*profile, "kind") != "server") {
      throw OneCError(fmt::format("profile {} is not a server profile (kind != server)", quoted_literal(profile_name)));
    }
    // An empty argument falls through to the profile's pin: with platform_version "" and a profile
    // pin of "8.3" the pin is "8.3". If both are empty, the pin stays nullopt and resolve_ibcmd
    // chooses by itself.
    std::optional<std::string> pin;
    if (platform_version && !platform_version->empty()) {
      pin = platform_version;
    } else if (std::string pinned = field_text(*profile, "platform_version"); !pinned.empty()) {
      pin = std::move(pinned);
    }
    auto ibcmd = onec::resolve_ibcmd(pin).ibcmd;
    std::string directory = given(data_dir) ? *data_dir : default_data_dir(runtime, profile_name);
    return ServerCall(runtime, profile_name, std::move(*profile), std::move(ibcmd), std::move(directory));
  } catch (const OneCError& failure) {
    return error_result(failure.what());
  }
}

// Members are initialised in the order the class declares them, so flags_ has to stay declared
// after profile_ and data_dir_. It is built from those members, not from the parameters, which
// have been moved from by then.
ServerCall::ServerCall(const Runtime& runtime, std::string profile_name, ProfileRecord profile,
                       std::filesystem::path ibcmd, std::string data_dir)
    : runtime_(&runtime),
      profile_name_(std::move(profile_name)),
      profile_(std::move(profile)),
      ibcmd_(std::move(ibcmd)),
      data_dir_(std::move(data_dir)),
      flags_(server_flags(profile_, data_dir_)) {}

// Works on a copy, so this call keeps its own database. Going through the constructor rebuilds the
// flags from the changed profile; copying flags_ would leave them built for the old database and
// directory.
ServerCall ServerCall::on_database(const std::string& db_name, const std::string& data_dir) const {
  ProfileRecord target = profile_;
  target["db_name"] = db_name;
  return ServerCall(*runtime_, profile_name_, std::move(target), ibcmd_, data_dir);
}

void ServerCall::create_data_dir() const { std::filesystem::create_directories(path_from_utf8(data_dir_)); }

onec::CommandResult ServerCall::run(std::string_view op, const proc::Argv& args, bool execute,
                                    const std::optional<std::string>& artifact) const {
  return onec::run_ibcmd(ibcmd_, args,
                         {.out_log = log_path(*runtime_, op), .timeout = IBCMD_TIMEOUT, .execute = execute, .artifact = artifact});
}

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

// The suffix is added after slugify, so it reaches the directory name unchanged.
std::string default_data_dir(const Runtime& runtime, const std::string& profile_name, std::string_view suffix) {
  return path_to_utf8(runtime.layout.data_dir() / "ibcmd" / path_from_utf8(slugify(profile_name) + std::string(suffix)));
}

proc::Argv ibcmd_command(std::initializer_list<std::string_view> words, const proc::Argv& flags,
                         std::initializer_list<std::string> rest) {
  proc::Argv args(words.begin(), words.end());
  args.insert(args.end(), flags.begin(), flags.end());
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

void create_parent_dir(const std::string& file) {
  const auto parent = path_from_utf8(file).parent_path();
  // A bare file name such as "base.dt" has an empty parent path, and then there is nothing to
  // create.
  if (!parent.empty()) std::filesystem::create_directories(parent);
}

void audit_call(const Runtime& runtime, std::string_view tool, const Value& args, bool execute, bool succeeded) {
  // A dry run is recorded before succeeded is looked at, because callers compute that flag even
  // when nothing ran.
  if (!execute) {
    runtime.audit.record(tool, args, "ok", "dry-run");
    return;
  }
  runtime.audit.record(tool, args, succeeded ? "ok" : "error");
}

// An empty list gives true.
bool all_succeeded(std::initializer_list<NamedStep> steps) {
  for (const auto& [name, result] : steps)
    if (!result->success.value_or(false)) return false;
  return true;
}

Value steps_fields(bool execute, std::initializer_list<NamedStep> steps) {
  Value fields = Value::object();
  fields["executed"] = execute;
  fields["success"] = execute ? Value(all_succeeded(steps)) : Value(nullptr);
  Value named = Value::object();
  // Steps are keyed by name, so two steps with the same name would leave only the later result.
  for (const auto& [name, result] : steps) named[std::string(name)] = result->to_mapping();
  fields["steps"] = std::move(named);
  return fields;
}

// On a shared key the command result's value replaces the one already in fields.
Value with_command_result(Value fields, const onec::CommandResult& result) {
  const Value mapping = result.to_mapping();
  for (const auto& [key, value] : mapping.items()) fields[key] = value;
  return fields;
}

Param profile_param() { return {"profile", ParamType::text, "Server credential profile (kind=server) of the infobase", true}; }

Param data_dir_param() {
  return {"data_dir", ParamType::text, "Data directory of the standalone server ibcmd runs (default data/ibcmd/<profile>)"};
}

Param platform_version_param() {
  return {"platform_version", ParamType::text,
          "Platform build to take ibcmd from (a version prefix); default the profile's pin, else the newest build that"
          " has ibcmd"};
}

Param execute_param() {
  return {"execute", ParamType::boolean, "Run the command(s); false answers them without running anything", false,
          false};
}

}  // namespace tavrin::tools
