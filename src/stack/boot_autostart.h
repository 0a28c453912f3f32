// The stack's one boot entry: a Task Scheduler task running as SYSTEM on
// Windows, a oneshot systemd unit elsewhere, both running the program's
// `start` with the stack's settings file, so the whole stack comes back after
// a reboot. Task and unit names are machine-global, hence the project in the
// name. Creating or deleting the entry needs administrator or root rights;
// asking whether it exists does not.
//
// The operations never throw: every outcome, a refusal or a failing
// schtasks/systemctl included, is a mapping with `status`. The command lines
// and the unit text are built by the pure functions below, so they can be
// checked for either system on any system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "proc/process.h"
#include "runtime/runtime.h"

namespace tavrin::stack::boot {

using Json = nlohmann::ordered_json;

enum class Manager { schtasks, systemd };

// Task Scheduler on Windows, systemd elsewhere.
Manager host_manager();

inline constexpr std::string_view UNIT_DIR = "/etc/systemd/system";

// "mcp-<project slug>-stack", or "mcp-stack" without a project.
std::string entry_name(const Settings& settings);

// The program's own command, "start", "--config" and the settings file the
// stack runs with (its own etc/tavrin.yaml when it runs with none).
proc::Argv entry_command(const Runtime& runtime);

// /etc/systemd/system/<name>.service
std::filesystem::path unit_file(std::string_view name);

// Why the command cannot go into the entry, or nothing when it can. A line
// break would start a line of its own in the unit (or end the task's
// command); on Windows a double quote cannot be in a path nor kept inside one
// argument of the task's action, and Task Scheduler reads %NAME% there as a
// variable with no way to write a plain "%".
std::optional<std::string> refusal(const proc::Argv& command, Manager manager);

// The unit file's text for the command (which must pass `refusal`): the
// eleven lines of the stack's oneshot unit, with `kept_lines` (the
// operator's Environment lines of an earlier unit) between RemainAfterExit
// and ExecStart.
std::string unit_text(std::string_view name, const proc::Argv& command,
                      const std::vector<std::string>& kept_lines = {});

// The EnvironmentFile= and Environment= lines of the unit's [Service]
// section, in their order and as written (with their continuation lines).
// The secret store's key is kept in such a file, so a rewrite of the unit
// must not lose them.
std::vector<std::string> environment_lines(std::string_view unit);

// The task's action: the command as one line, the program and the settings
// path in double quotes when they hold a blank.
std::string task_action(const proc::Argv& command);

proc::Argv schtasks_create(std::string_view name, const proc::Argv& command);
proc::Argv schtasks_delete(std::string_view name);
proc::Argv schtasks_query(std::string_view name);
proc::Argv systemctl_daemon_reload();
proc::Argv systemctl_enable(std::string_view name);
proc::Argv systemctl_disable(std::string_view name);

// manager, name, command (display form), unit_file (systemd only), detail,
// needs_admin. Creates nothing.
Json plan(const Runtime& runtime, Manager manager = host_manager());

// Creates or replaces the entry: the plan's keys, `status`, then `error` or
// `remove_with`. A stack without a settings file gets one holding its root
// first; a file that read alone names no root or another one is refused.
Json apply(const Runtime& runtime);

// Drops an entry of an older name (when it differs and the rights are there)
// and applies the current one: `apply`'s keys and `replaced` (the dropped
// name, or null).
Json reapply(const Runtime& runtime, std::string_view previous_name);

// Deletes the entry: `name`, `status`, `error`.
Json remove(const Runtime& runtime);

// Whether the entry exists, without privileges: `name`, `manager`, `exists`,
// and `unit_file` for systemd.
Json status(const Runtime& runtime);

}  // namespace tavrin::stack::boot
