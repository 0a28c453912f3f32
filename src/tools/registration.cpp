#include "tools/registration.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/call_control.h"
#include "core/errors.h"
#include "secrets/masking.h"
#include "tools/answer_mask.h"
#include "tools/common.h"
#include "tools/guard.h"
#include "tools/tool_table.h"
#include "tools/value_classes.h"

namespace tavrin::tools {

namespace {

bool takes(const Tool& tool, std::string_view param) {
  return std::any_of(tool.params.begin(), tool.params.end(), [&](const Param& p) { return p.name == param; });
}

bool is_text_param(const Param& param) { return param.type == ParamType::text || param.type == ParamType::text_list; }

// The guard for this call: an executed call of a guarded tool on a profile
// marked production, without the owner's confirmation, is refused here before
// the tool starts. A profile that cannot be read is left to the tool, which
// answers its own error for it.
ProductionGuard production_check(const Tool& tool, const Runtime& runtime, const Args& args) {
  const std::string profile_name = args.text("profile");
  if (profile_name.empty()) return {};
  std::optional<ProfileRecord> record;
  try {
    record = runtime.secrets.get(profile_name);
  } catch (const std::exception&) {
    return {};
  }
  if (!record) return {};
  const bool execute = !takes(tool, "execute") || args.flag("execute");
  return production_guard(runtime, profile_name, *record, tool.name,
                          {.execute = execute,
                           .confirm_production = args.flag("confirm_production"),
                           .run = tool.declared.production == ProductionCheck::as_run});
}

// Every value to mask in this call's answer: what the stack knows, and what
// the caller passed in a secret argument (set_profile's passwords, the
// connector token), longest first.
using SecretList = std::shared_ptr<const std::vector<std::string>>;

SecretList secrets_of_call(const Tool& tool, const Runtime& runtime, const Args& args) {
  SecretList known;
  try {
    known = collect_shared(runtime.layout, runtime.secrets);
  } catch (const std::exception&) {
    // Masking goes on with the caller's own secrets.
  }
  std::vector<std::string> own;
  for (const auto& declared : tool.declared.classes) {
    if (declared.value_class != ValueClass::secret || !args.present(declared.param)) continue;
    const auto& value = args.values().at(declared.param);
    if (value.is_string() && value.get_ref<const std::string&>().size() >= MIN_LENGTH)
      own.push_back(value.get<std::string>());
  }
  // Most calls carry no secret of their own: the stack's list is used as it
  // is cached, without a copy.
  if (own.empty() && known) return known;
  std::vector<std::string> secrets = known ? *known : std::vector<std::string>{};
  secrets.insert(secrets.end(), own.begin(), own.end());
  std::sort(secrets.begin(), secrets.end());
  secrets.erase(std::unique(secrets.begin(), secrets.end()), secrets.end());
  std::stable_sort(secrets.begin(), secrets.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return std::make_shared<const std::vector<std::string>>(std::move(secrets));
}

// Every answer of a tool that can run or only show what it would run says
// which it did in one key, `executed`: false when nothing ran. Most tools set
// it themselves (where their answers fix its place); the answers that said it
// only as `dry_run: true` (run_shell's, start_service's) get it here, last,
// so a client reads one key for every tool. `dry_run` and a null `success`
// stay where answers carry them. An answer with neither mark (a tool whose
// `execute` governs only part of its work) is left as it is: guessing from
// the argument could claim nothing ran when something did.
Value with_executed_mark(Value answer) {
  if (!answer.is_object() || answer.contains("executed")) return answer;
  const auto dry = answer.find("dry_run");
  if (dry == answer.end() || !dry->is_boolean()) return answer;
  answer["executed"] = !dry->get<bool>();
  return answer;
}

}  // namespace

bool production_guarded(const Tool& tool) {
  if (tool.declared.needs != Needs::profile) return false;
  switch (tool.declared.production) {
    case ProductionCheck::by_effect:
      return tool.declared.effect != Effect::reads;
    case ProductionCheck::always:
    case ProductionCheck::as_run:
      return true;
    case ProductionCheck::in_tool:
      return false;
  }
  return false;
}

Value run_call(const Tool& tool, const Runtime& runtime, const Args& args, bool* failed) {
  // Collected after the work, so a value the call itself set (a password
  // set_profile stored, the token configure_connector wrote) is masked too.
  const auto mask_text = [&](std::string text) { return scrub(text, *secrets_of_call(tool, runtime, args)).text; };
  bool escaped = true;
  bool threw = true;
  // Everything the call records (its own record, each platform run's, the
  // guard's) becomes the call's one audit line when this closes.
  AuditLog::CallRecord record(runtime.audit, tool.name);
  Value answer = guarded_answer(
      tool.name,
      [&]() -> Value {
        if (auto problem = argument_problem(tool, args)) return threw = false, error_result(*problem);
        ProductionGuard guard;
        if (production_guarded(tool)) guard = production_check(tool, runtime, args);
        if (guard.refusal) return threw = false, *guard.refusal;
        Value own = with_executed_mark(tool.run(runtime, args));
        threw = false;
        // The guard's fields close an answer of a call that went ahead.
        if (!guard.fields.empty() && own.is_object() && own.value("status", "") == "ok")
          for (const auto& [key, value] : guard.fields.items()) own[key] = value;
        escaped = false;
        return own;
      },
      mask_text);
  if (failed) *failed = escaped;
  // A call that broke after recording (a run went, then an exception) says
  // so in its record; a refusal's record is the guard's own.
  if (threw && answer.is_object()) record.broke(answer.value("error", std::string("failed")));
  return mask_answer(std::move(answer), *secrets_of_call(tool, runtime, args));
}

Value annotations_of(const Tool& tool) {
  Value hints = Value::object();
  const Effect effect = tool.declared.effect;
  hints["readOnlyHint"] = effect == Effect::reads;
  if (effect != Effect::reads) hints["destructiveHint"] = effect == Effect::destroys;
  if (tool.declared.idempotent) hints["idempotentHint"] = true;
  hints["openWorldHint"] = tool.declared.open_world;
  return hints;
}

Value output_schema_of(const Tool& tool) {
  const auto json_type = [](OutputType type) {
    switch (type) {
      case OutputType::text: return "string";
      case OutputType::integer: return "integer";
      case OutputType::number: return "number";
      case OutputType::boolean: return "boolean";
      case OutputType::list: return "array";
      case OutputType::mapping: return "object";
    }
    return "string";
  };
  // `error` is null in the answers that name it on success (removing a boot
  // entry says `error: null`).
  Value properties = {{"status", {{"type", "string"}}}, {"error", {{"type", Value::array({"string", "null"})}}}};
  // Absent values are written as null, so every declared key may be null.
  for (const auto& output : tool.declared.outputs)
    properties[output.key] = {{"type", Value::array({json_type(output.type), "null"})}};
  // No "$schema": the current revision reads a schema without one as JSON
  // Schema 2020-12, and naming it would make validators of older clients
  // (draft-07 by default) refuse to compile it. The keywords used here mean
  // the same in both.
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", Value::array({"status"})}};
}

Tool checked_row(Tool tool) {
  for (const auto& param : tool.params)
    if (is_text_param(param) && !class_of(tool, param.name))
      throw InternalError(fmt::format("{}: parameter '{}' declares no value class", tool.name, param.name));
  for (const auto& declared : tool.declared.classes) {
    const auto param =
        std::find_if(tool.params.begin(), tool.params.end(), [&](const Param& p) { return p.name == declared.param; });
    if (param == tool.params.end() || !is_text_param(*param))
      throw InternalError(
          fmt::format("{}: a value class names '{}', which is no text parameter", tool.name, declared.param));
    if ((declared.value_class == ValueClass::platform_switches) != !declared.switches.empty())
      throw InternalError(
          fmt::format("{}: '{}' lists switches only for a list of platform switches", tool.name, declared.param));
  }
  // The runner marks every answer of a tool that takes `execute` with
  // `executed`, so its schema names the key.
  if (takes(tool, "execute") &&
      std::none_of(tool.declared.outputs.begin(), tool.declared.outputs.end(),
                   [](const OutputKey& output) { return output.key == "executed"; }))
    tool.declared.outputs.push_back({"executed", OutputType::boolean});
  if (!tool.declared.stop.declared)
    throw InternalError(fmt::format("{} declares not whether a cancelled call stops its run", tool.name));
  if (production_guarded(tool)) {
    if (!takes(tool, "profile")) throw InternalError(fmt::format("{} is guarded but takes no profile", tool.name));
    if (!takes(tool, "confirm_production"))
      tool.params.push_back({"confirm_production", ParamType::boolean,
                             "Run even though the profile is marked as the working base: only on its owner's"
                             " explicit instruction",
                             false, false});
  }
  return tool;
}

mcp::ToolDeclaration bind(Tool tool, const Runtime& runtime) {
  auto row = std::make_shared<const Tool>(checked_row(std::move(tool)));
  mcp::ToolDeclaration declaration{row->name, row->description,    row->params,         row->slow,
                                   {},        row->declared.title, annotations_of(*row), output_schema_of(*row)};
  if (!row->declared.stop.stoppable) declaration.unstoppable_because = row->declared.stop.never_because;
  declaration.function = [row, &runtime](const Args& args) {
    // A running call's status line is masked as its answer is.
    if (auto* call = current_call())
      // Taken when a line is shown, not up front: most calls never show one.
      call->set_mask([row, &runtime, args](std::string text) {
        return scrub(text, *secrets_of_call(*row, runtime, args)).text;
      });
    bool failed = false;
    Value answer = run_call(*row, runtime, args, &failed);
    std::string text = make_result(answer);
    // A plain tool that broke (rather than refused) is also a failed call for
    // the client, with the guard's error result as its text.
    return mcp::ToolAnswer(std::move(text), std::move(answer), failed && !row->slow);
  };
  return declaration;
}

void register_tools(mcp::ToolRegistry& registry, const Runtime& runtime) {
  for (auto& tool : tool_table()) registry.add(bind(std::move(tool), runtime));
}

}  // namespace tavrin::tools
