/*
 * Shows, creates or removes the stack's boot entry, doing one of the three in a call. The tool's
 * lambda turns the two flags into a request, configure_autostart passes it to stack::boot, and the
 * Value that comes back is audited and then wrapped as an error or an ok answer. Its status field
 * decides which, and is dropped from the fields before they are wrapped.
 */
#include "stack/boot_autostart.h"
#include "tools/stack_access/family.h"

namespace tavrin::tools {

namespace {

// With both flags false the call only plans. With both true, remove is tested first and apply has
// no effect.
struct AutostartRequest {
  bool apply = false;
  bool remove = false;
};

Value configure_autostart(const Runtime& runtime, const AutostartRequest& request) {
  Value result;
  if (request.remove) {
    result = stack::boot::remove(runtime);
  } else if (request.apply) {
    result = stack::boot::apply(runtime);
  } else {
    result = stack::boot::plan(runtime);
    // update lays the status fields over the plan, so where both hold the same key the value from
    // status stays.
    result.update(stack::boot::status(runtime));
  }
  // A result without a status counts as ok. The record is written before the branch below, so a
  // failed run leaves an audit line too, and so does a call that only plans.
  const std::string status = result.value("status", std::string("ok"));
  runtime.audit.record("configure_autostart", {{"apply", request.apply}, {"remove", request.remove}}, status);
  if (status == "error") {
    // The entry's name, manager, command and needs_admin go with the message,
    // so whoever reads it can hand the operator the command that does it.
    const std::string message = result.value("error", std::string());
    Value fields = Value::object();
    for (const auto& [key, value] : result.items())
      if (key != "status" && key != "error") fields[key] = value;
    return error_result(message, fields);
  }
  result.erase("status");
  return ok_result(result);
}

}  // namespace

Tool configure_autostart_tool() {
  return {"configure_autostart",
          "Show, create or remove the one boot entry that starts this whole stack after a reboot (a Task Scheduler "
          "task running as SYSTEM on Windows, a oneshot systemd unit on Linux). Without arguments it only shows the "
          "planned entry and whether it exists; apply=true creates or replaces it, remove=true deletes it (remove "
          "wins). Both need administrator/root rights; without them the answer names the operator command to run.",
          {{"apply", ParamType::boolean, "Create or replace the boot entry", false, false},
           {"remove", ParamType::boolean, "Delete the boot entry", false, false}},
          false,
          [](const Runtime& runtime, const Args& args) {
            return configure_autostart(runtime, {.apply = args.flag("apply"), .remove = args.flag("remove")});
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it rewrites the boot entry"),
           .needs = Needs::nothing,
           .title = "Configure the boot entry",
           .idempotent = true,
           .outputs = {{"manager", OutputType::text},
                       {"name", OutputType::text},
                       {"command", OutputType::text},
                       {"unit_file", OutputType::text},
                       {"detail", OutputType::text},
                       {"needs_admin", OutputType::boolean},
                       {"exists", OutputType::boolean},
                       {"remove_with", OutputType::text}}}};
}

}  // namespace tavrin::tools
