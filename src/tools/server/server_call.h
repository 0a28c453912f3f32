// What every client-server tool does the same way, written once: the server
// profile and the `ibcmd` a call runs with, the standalone server's data
// directory, the DBMS flags, one run with its own log, the one audit record
// of the call and the shape of a multi-step answer. Each tool is then its
// command lines and its own keys.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/yaml_result.h"
#include "onec/command_result.h"
#include "proc/process.h"
#include "runtime/runtime.h"
#include "tools/tool.h"

namespace tavrin::tools {

// The DBMS flags of a server profile for the two kinds of `ibcmd` command.
// A dump names the DBMS user with --database-user and passes neither the
// infobase name nor a sign-in; every other command names it with --db-user
// and adds --name=<ref> and the infobase user's --user= and --password=.
struct ServerFlags {
  proc::Argv dump;
  proc::Argv infobase;
};

// One call of a client-server tool against the database of one profile.
// Holds the profile with its secrets: they go into the argument lists and
// nowhere else (the runner masks them for display).
class ServerCall {
 public:
  // Resolves the profile ("no such profile", "not a server profile") and the
  // `ibcmd` for the pin (the argument, else the profile's own, else the
  // newest build that has it), takes the data directory (the argument, else
  // data/ibcmd/<slug of the profile>) and builds the DBMS flags. A OneCError
  // on the way is the tool's whole answer, an error result: nothing has run
  // and nothing is audited.
  static std::variant<ServerCall, Value> open(const Runtime& runtime, const std::string& profile_name,
                                              const std::optional<std::string>& platform_version,
                                              const std::optional<std::string>& data_dir);

  // The same call against another database of the same DBMS server, with a
  // data directory of its own: only `db_name` differs, `ref` and every login
  // stay the profile's. The name must not be empty.
  ServerCall on_database(const std::string& db_name, const std::string& data_dir) const;

  const Runtime& runtime() const { return *runtime_; }
  const std::string& profile_name() const { return profile_name_; }
  const ProfileRecord& profile() const { return profile_; }
  const std::string& data_dir() const { return data_dir_; }
  const ServerFlags& flags() const { return flags_; }

  void create_data_dir() const;

  // One `ibcmd` run (or its dry run) with the log <op>-<timestamp>.log in the
  // logs directory and at most 3600 seconds. A missing executable or a
  // timeout throws OneCError, which the slow tools' error guard answers.
  onec::CommandResult run(std::string_view op, const proc::Argv& args, bool execute,
                          const std::optional<std::string>& artifact = std::nullopt) const;

 private:
  ServerCall(const Runtime& runtime, std::string profile_name, ProfileRecord profile, std::filesystem::path ibcmd,
             std::string data_dir);

  const Runtime* runtime_;
  std::string profile_name_;
  ProfileRecord profile_;
  std::filesystem::path ibcmd_;
  std::string data_dir_;
  ServerFlags flags_;
};

// An optional text argument that was given and is not empty: an empty text
// counts as not given.
bool given(const std::optional<std::string>& text);

// The default data directory of a profile, data/ibcmd/<slug><suffix> under
// the stack root, as text.
std::string default_data_dir(const Runtime& runtime, const std::string& profile_name, std::string_view suffix = {});

// The subcommand's words, the flags, then the rest of the command line.
proc::Argv ibcmd_command(std::initializer_list<std::string_view> words, const proc::Argv& flags,
                         std::initializer_list<std::string> rest = {});

// Creates the directory a file goes into.
void create_parent_dir(const std::string& file);

// The one audit record of a call: status "ok" for a dry run or when every
// run succeeded, else "error"; detail "dry-run" for a dry run.
void audit_call(const Runtime& runtime, std::string_view tool, const Value& args, bool execute, bool succeeded);

using NamedStep = std::pair<std::string_view, const onec::CommandResult*>;

// Whether every run succeeded (false when one did not run at all).
bool all_succeeded(std::initializer_list<NamedStep> steps);

// The keys a multi-step answer ends with: `executed`, `success` (null for a
// dry run, else whether every step succeeded) and `steps`, each step's
// command result by name, in order.
Value steps_fields(bool execute, std::initializer_list<NamedStep> steps);

// The fields with the command result's keys appended.
Value with_command_result(Value fields, const onec::CommandResult& result);

// The parameters every client-server tool declares alike.
Param profile_param();
Param data_dir_param();
Param platform_version_param();
Param execute_param();

}  // namespace tavrin::tools
