/*
 * Runs one DESIGNER batch, audits it and merges its outcome into an answer. A tool runs the step
 * first and hands the result to the answer builder; the wrapper at the end turns two kinds of
 * refusal into error results and lets other exceptions pass.
 */
#include "tools/designer_step.h"

#include "core/errors.h"
#include "onec/designer.h"
#include "sources/sandbox.h"

namespace tavrin::tools {

onec::CommandResult run_step(const Resolved& resolved, const DesignerStep& step, bool execute) {
  auto result = onec::run_designer(resolved.platform, resolved.profile, step.batch,
                                   log_path(resolved.runtime, step.op),
                                   {.timeout = step.timeout, .execute = execute, .artifact = step.artifact});
  Value args;
  args["execute"] = execute;
  args["platform"] = resolved.platform.version;
  args["batch"] = step.batch;
  // A dry run counts as fine because nothing was executed, and only the detail text marks it. An
  // executed run needs `success` to equal true.
  const bool fine = !result.executed || result.success == true;
  resolved.runtime.audit.record(step.op, args, fine ? "ok" : "error", result.executed ? "" : "dry-run");
  return result;
}

Value answer_head(const Resolved& resolved, const std::string& profile_name, const Value& own) {
  Value fields;
  fields["profile"] = profile_name;
  fields["platform"] = resolved.platform.version;
  // Own keys are written last, so one named `profile` or `platform` would replace the value set
  // above.
  for (const auto& [key, value] : own.items()) fields[key] = value;
  return ok_result(fields);
}

Value step_answer(const Resolved& resolved, const std::string& profile_name, const Value& own,
                  const onec::CommandResult& result, const Value& guard_fields) {
  Value answer = answer_head(resolved, profile_name, own);
  const Value mapping = result.to_mapping();
  // Later writes win: a `status` in the run's mapping replaces the head's, and the guard fields
  // override both.
  for (const auto& [key, value] : mapping.items()) answer[key] = value;
  for (const auto& [key, value] : guard_fields.items()) answer[key] = value;
  return answer;
}

Value answering_input_errors(const std::function<Value()>& body) {
  try {
    return body();
  } catch (const ToolInputError& failure) {
    return error_result(failure.what());
  } catch (const sandbox::SandboxError& refusal) {
    return error_result(refusal.what());
  }
}

}  // namespace tavrin::tools
