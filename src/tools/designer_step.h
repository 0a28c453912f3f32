// The step every tool built on one DESIGNER batch run takes: run it under the
// call's profile and build, with its log named after the operation, record
// it in the audit log, and answer with the run's outcome. The infobase tools
// are their batches and their own keys around this; external processors and
// deploy tools take the same step.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "onec/command_result.h"
#include "proc/process.h"
#include "tools/common.h"

namespace tavrin::tools {

// How long a designer run may take unless its operation says otherwise.
inline constexpr std::chrono::seconds DESIGNER_TIMEOUT{1800};

// One DESIGNER run of a tool: the operation it is logged and audited under,
// the batch (one platform command and its options), its time limit, and the
// file it produces or acts on.
struct DesignerStep {
  std::string op;
  proc::Argv batch;
  std::chrono::seconds timeout = DESIGNER_TIMEOUT;
  std::optional<std::string> artifact{};
};

// Runs the step (or only shows its command when `execute` is false) with the
// log `logs/<op>-<timestamp>.log`, and writes its audit record: `execute`,
// `platform`, `batch`; status ok for a success or a dry run, else error;
// detail "dry-run" for a dry run. A OneCError of the runner (a profile that
// cannot connect, a missing executable, a timeout) is not caught: that run
// gets no record and the caller's error guard answers it.
onec::CommandResult run_step(const Resolved& resolved, const DesignerStep& step, bool execute);

// The answer of a tool of one run: status ok, `profile` (as the caller named
// it), `platform` (the build's version), the tool's own keys, the run's
// mapping, then the production guard's fields.
Value step_answer(const Resolved& resolved, const std::string& profile_name, const Value& own,
                  const onec::CommandResult& result, const Value& guard_fields = Value::object());

// `status`, `profile`, `platform` and the tool's own keys: the head every
// answer of a designer tool starts with.
Value answer_head(const Resolved& resolved, const std::string& profile_name, const Value& own = Value::object());

// The body's answer, or the error result of a ToolInputError it raised (a
// profile that does not exist, no usable build) or of a SandboxError (a task
// tree that leads out of the sandbox): a problem with the call's arguments
// found before anything ran.
Value answering_input_errors(const std::function<Value()>& body);

}  // namespace tavrin::tools
