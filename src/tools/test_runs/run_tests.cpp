#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/errors.h"
#include "core/fs_query.h"
#include "core/paths.h"
#include "core/text.h"
#include "onec/watched_run.h"
#include "proc/console_text.h"
#include "secrets/masking.h"
#include "tools/designer_step.h"
#include "tools/shell/output_readback.h"
#include "tools/test_runs/family.h"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

constexpr long long kReportLimit = 6000;

std::optional<fs::file_time_type> modified_time(const fs::path& file) {
  std::error_code failed;
  const auto when = fs::last_write_time(file, failed);
  if (failed) return std::nullopt;
  return when;
}

std::string local_time_text(fs::file_time_type when) {
  const auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      when - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(std::chrono::system_clock::to_time_t(system)));
}

struct ReportCheck {
  Value fields = Value::object();
  std::optional<std::string> fault{};
};

// An exit code of 0 proves nothing (1cv8 exits 0 when the form module does
// not compile); the processor's own report, rewritten by this run, does. The
// report is read as a shell command's output is: within the same bound, masked,
// clipped in the middle with the whole masked text kept in a log file, so a
// report of gigabytes (or a file that was never a report) costs no more than
// its ends.
ReportCheck check_report(const Runtime& runtime, const std::string& report_file,
                         const std::optional<fs::file_time_type>& before) {
  ReportCheck check;
  check.fields["report_file"] = report_file;
  const fs::path file = path_from_utf8(report_file);
  if (!is_regular_file_quietly(file)) {
    check.fields["report_found"] = false;
    check.fields["ran"] = "no";
    check.fault = fmt::format(
        "the processor did not write {}: most likely it never ran. 1cv8 exits 0 when the form module does not "
        "compile (the error shows only in a dialog), and a processor without a form executes nothing under "
        "/Execute. On a client-server base a report written from &НаСервере lands on the 1C server, not on this "
        "host.",
        report_file);
    return check;
  }
  const auto now = modified_time(file);
  const bool fresh = !before || (now && *now > *before);
  std::vector<std::string> secrets;
  try {
    secrets = collect(runtime.layout, runtime.secrets);
  } catch (const std::exception&) {
    // The runner masks the whole answer again with what it can collect.
  }
  const auto read =
      shell::read_back(file, secrets, kReportLimit, [&runtime] { return log_path(runtime, "run_tests-report"); });
  check.fields["report_found"] = true;
  check.fields["ran"] = fresh ? "yes" : "no";
  check.fields["report"] = read.output;
  if (!read.clip_fields.empty()) {
    check.fields["report_output_chars"] = read.clip_fields.value("output_chars", Value());
    check.fields["report_dropped_chars"] = read.clip_fields.value("dropped_chars", Value());
    check.fields["report_dropped_lines"] = read.clip_fields.value("dropped_lines", Value());
    check.fields["report_truncated"] = true;
    if (read.clip_fields.contains("output_file")) check.fields["report_output_file"] = read.clip_fields["output_file"];
  }
  if (!fresh)
    check.fault = fmt::format(
        "{} was not rewritten by this run (last modified {}, before the run started) — the text below is from an "
        "earlier run; the processor most likely never ran this time",
        report_file, local_time_text(*now));
  return check;
}

std::string audit_detail(bool execute, const Value& answer) {
  if (!execute) return "dry-run";
  std::string detail;
  const auto add = [&](std::string_view name, const Value& value) {
    if (value.is_null()) return;
    detail += fmt::format("{}{}={}", detail.empty() ? "" : ", ", name,
                          value.is_string() ? value.get<std::string>() : value.dump());
  };
  add("ran", answer.value("ran", Value()));
  add("stopped_by", answer.value("stopped_by", Value()));
  add("elapsed", answer.value("elapsed_sec", Value()));
  return detail;
}

// The longest a test run or a dialog may be given.
constexpr long long kLongestTestRun = 24 * 60 * 60;

}  // namespace

Value run_tests(const Runtime& runtime, const TestRunRequest& request, onec::WindowProbe& probe) {
  return answering_input_errors([&]() -> Value {
    const auto resolved = resolve(runtime, request.profile, request.platform_version);
    if (runtime.settings.test_runner != "vanessa")
      return error_result(fmt::format("test_runner is '{}', not 'vanessa'", runtime.settings.test_runner));
    if (request.timeout < 1 || request.dialog_timeout < 0)
      return error_result("timeout must be at least 1 s and dialog_timeout not negative");
    // A deadline past what a clock can add would wrap and end the run at once.
    if (request.timeout > kLongestTestRun || request.dialog_timeout > kLongestTestRun)
      return error_result(fmt::format("timeout and dialog_timeout must be at most {} s (a day)", kLongestTestRun));
    const fs::path epf = path_from_utf8(request.vanessa_epf);
    if (request.execute && !is_regular_file_quietly(epf))
      return error_result("vanessa_epf not found: " + request.vanessa_epf);

    const bool has_report = request.report_file && !request.report_file->empty();
    const auto before = has_report ? modified_time(path_from_utf8(*request.report_file)) : std::nullopt;
    const fs::path log = log_path(runtime, "run_tests");
    onec::CommandResult result;
    try {
      result = onec::run_enterprise_watched(
          resolved.platform, resolved.profile, epf, request.vanessa_params.value_or(""), log,
          {.timeout = std::chrono::seconds(request.timeout),
           .execute = request.execute,
           .dialog_timeout = std::chrono::seconds(request.dialog_timeout),
           .confirm_security_warning = request.confirm_security_warning},
          probe);
    } catch (const OneCError& failure) {
      return error_result(failure.what(), {{"profile", request.profile}, {"platform", resolved.platform.version}});
    }

    Value report_fields = Value::object();
    if (!request.execute) {
      report_fields["note"] = "not executed - this is the command that would run. Call again with execute=true to run it.";
    } else if (has_report) {
      auto check = check_report(runtime, *request.report_file, before);
      report_fields = std::move(check.fields);
      if (check.fault && result.success == true) {
        result.success = false;
        result.error = *check.fault;
      } else if (check.fault) {
        report_fields["report_warning"] = *check.fault;
      }
    } else {
      report_fields["ran"] = "unknown";
      if (result.success == true)
        report_fields["warning"] =
            "returncode 0 does not show that the processor ran: 1cv8 also exits 0 when its form module fails to "
            "compile. Pass report_file= (the file the processor writes) to have the run checked.";
    }

    Value answer = answer_head(resolved, request.profile, {{"runner", "vanessa"}});
    const Value run_mapping = result.to_mapping();
    for (const auto& [key, value] : run_mapping.items()) answer[key] = value;
    for (const auto& [key, value] : report_fields.items()) answer[key] = value;

    const bool passed = !request.execute || result.success == true;
    runtime.audit.record("run_tests",
                         {{"profile", request.profile},
                          {"vanessa_epf", request.vanessa_epf},
                          {"execute", request.execute},
                          {"report_file", request.report_file ? Value(*request.report_file) : Value(nullptr)}},
                         passed ? "ok" : "error", audit_detail(request.execute, answer));
    return answer;
  });
}

Tool run_tests_tool() {
  return {
      "run_tests",
      "Run an external data processor (.epf on this host: a test driver, Vanessa Automation, a one-off fix) in"
      " 1C:Enterprise against a profile's infobase, watched: a modal dialog that stays up ends the run with its"
      " text. Judged by the processor's report file, which this run must rewrite. Dry run by default; refused on"
      " a production profile without confirm_production.",
      {{"profile", ParamType::text, "Credential profile of the infobase to run in (normally a test copy)", true},
       {"vanessa_epf", ParamType::text, "Path of the .epf on this host; any external processor", true},
       {"vanessa_params", ParamType::text, "The /C launch parameter, passed on unchanged"},
       {"platform_version", ParamType::text,
        "Platform build to run with, by version prefix; wins over the profile's pin"},
       {"execute", ParamType::boolean, "Run it (default: a dry run that shows the exact command)", false, false},
       {"report_file", ParamType::text,
        "The file the processor writes its result to, on this host; the run counts only when it rewrote it"},
       {"timeout", ParamType::integer, "Seconds (1 to 86400) before the run is killed with every process it started",
        false, 7200},
       {"dialog_timeout", ParamType::integer,
        "Seconds a modal dialog may stay up before the run is ended; 0 waits for it until timeout", false, 30},
       {"confirm_security_warning", ParamType::boolean, "Answer the platform's security warning for this .epf only",
        false, false},
       {"confirm_production", ParamType::boolean,
        "Run even though the profile is marked as the working base: only on its owner's explicit instruction", false,
        false}},
      true,
      [](const Runtime& runtime, const Args& args) {
        return run_tests(runtime, {.profile = args.text("profile"),
                                   .vanessa_epf = args.text("vanessa_epf"),
                                   .vanessa_params = args.optional_text("vanessa_params"),
                                   .platform_version = args.optional_text("platform_version"),
                                   .execute = args.flag("execute"),
                                   .report_file = args.optional_text("report_file"),
                                   .timeout = args.integer("timeout"),
                                   .dialog_timeout = args.integer("dialog_timeout"),
                                   .confirm_security_warning = args.flag("confirm_security_warning")});
      },
      {.effect = Effect::changes,
       .stop = stoppable_run(),
       .needs = Needs::profile,
       .title = "Run an external processor",
       .open_world = true,
       .classes = {{"vanessa_epf", ValueClass::path},
                   {"vanessa_params", ValueClass::platform_value},
                   {"report_file", ValueClass::path}},
       .production = ProductionCheck::as_run,
       .outputs = command_run_outputs({{"platform", OutputType::text},
                                       {"runner", OutputType::text},
                                       {"pid", OutputType::integer},
                                       {"elapsed_sec", OutputType::number},
                                       {"report_file", OutputType::text},
                                       {"report_found", OutputType::boolean},
                                       {"ran", OutputType::text},
                                       {"report", OutputType::text},
                                       {"report_warning", OutputType::text},
                                       {"warning", OutputType::text},
                                       {"killed", OutputType::list},
                                       {"stopped_by", OutputType::text},
                                       {"note", OutputType::text},
                                       {"reason", OutputType::text},
                                       {"report_output_chars", OutputType::integer},
                                       {"report_dropped_chars", OutputType::integer},
                                       {"report_dropped_lines", OutputType::integer},
                                       {"report_truncated", OutputType::boolean},
                                       {"report_output_file", OutputType::text}})}};
}

}  // namespace tavrin::tools
