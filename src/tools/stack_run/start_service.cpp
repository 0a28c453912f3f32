#include <filesystem>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/paths.h"
#include "core/transport.h"
#include "stack/binding.h"
#include "stack/secrets_env.h"
#include "stack/service.h"
#include "tools/stack_run/family.h"
#include "tools/stack_run/server_launch.h"

namespace tavrin::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSessionNote =
    "a fresh process: MCP sessions opened to the previous one are gone \xE2\x80\x94 a client that had one must "
    "reconnect before its next call";

// The keys of a failed start the answer carries after its own.
constexpr std::string_view kFailureKeys[] = {"still_running", "child_pids", "log_note", "listener_pid"};

bool has_secrets_command(const proc::Argv& argv) {
  for (const auto& argument : argv)
    if (argument.starts_with("--secrets-command=")) return true;
  return false;
}

}  // namespace

Value start_service(const Runtime& runtime, const StartRequest& request) {
  const long long longest = std::chrono::seconds(stack::service::LONGEST_WAIT).count();
  if (request.wait && *request.wait > longest)
    return error_result(fmt::format("wait must be at most {} seconds, not {}", longest, *request.wait));
  ServerLaunch launch;
  try {
    launch = run_argv_for(runtime, request.name, request.port, request.host);
  } catch (const ToolInputError& failure) {
    return error_result(failure.what());
  }
  const stack::ServerSpec& spec = *launch.spec;
  const std::string server_dir = path_to_utf8(launch.server_dir);
  if (!fs::exists(proc::venv_python(launch.server_dir)))
    return error_result(fmt::format("server not installed: {} \xE2\x80\x94 run install_mcp_server first", server_dir));
  for (const auto& required : spec.required_files) {
    const fs::path missing = launch.server_dir / path_from_utf8(required.path);
    if (fs::exists(missing)) continue;
    return error_result(fmt::format("{} cannot start: {} is missing \xE2\x80\x94 {}", spec.name, required.path, required.text),
                        {{"name", spec.name}, {"missing", path_to_utf8(missing)}});
  }
  if (!request.execute)
    return ok_result({{"name", spec.name},
                      {"dry_run", true},
                      {"command", proc::display(launch.argv)},
                      {"cwd", server_dir},
                      {"host", launch.host},
                      {"port", launch.port}});

  // rowline gets the current credentials in its environment and, started with
  // the credential command, a start token of its own; the start record keeps
  // only fingerprints and the token's digest.
  stack::CredentialMap credentials;
  Value facts = Value::object();
  if (spec.name == "rowline") credentials = stack::current_rowline_credentials(runtime);
  proc::Environment env = env_for(credentials);
  if (spec.name == "rowline") {
    facts["credentials"] = stack::credential_prints(runtime, credentials);
    const bool command = has_secrets_command(launch.argv);
    facts["secrets_command"] = command;
    if (command) {
      const std::string token = secrets_env::new_token();
      env[std::string(TOKEN_VARIABLE)] = token;
      facts["secrets_token"] = secrets_env::token_digest(token);
    }
  }

  stack::service::StartOptions options{.cwd = launch.server_dir, .env = std::move(env), .host = launch.host};
  // A server that binds no port (the connector) is not waited for.
  if (spec.default_port != 0) options.port = launch.port;
  options.wait = request.wait ? std::chrono::seconds(*request.wait) : std::chrono::seconds(spec.start_timeout);
  options.record_fields = std::move(facts);
  const auto& layout = runtime.layout;
  const Value started = stack::service::start(layout.etc_dir(), layout.logs_dir(), spec.name, launch.argv, options);

  const auto error = started.find("error");
  const bool failed = error != started.end();
  runtime.audit.record("start_service", {{"name", spec.name}, {"host", launch.host}, {"port", launch.port}},
                       failed ? "error" : "ok", failed ? error->get<std::string>() : "");

  if (failed) {
    const std::string tail = started.value("log_tail", "");
    Value fields = {{"name", spec.name},
                    {"host", launch.host},
                    {"port", launch.port},
                    {"pid", started.value("pid", Value())},
                    {"log_tail", tail.empty() ? Value() : Value(scrub_text(runtime, tail).text)},
                    {"log", path_to_utf8(stack::service::log_file(layout.logs_dir(), spec.name))}};
    for (const auto key : kFailureKeys)
      if (const auto found = started.find(std::string(key)); found != started.end()) fields[std::string(key)] = *found;
    return error_result(scrub_text(runtime, error->get<std::string>()).text, fields);
  }

  Value result = {{"host", launch.host}, {"port", launch.port}, {"transport", std::string(transport_name(stack::server_transport(runtime.settings)))}};
  add_endpoint(result, runtime, spec.name, launch.host, spec.default_port == 0 ? 0 : launch.port);
  for (const auto& [key, value] : started.items()) result[key] = value;
  if (!started.value("already_running", false)) result["session_note"] = kSessionNote;
  return ok_result(result);
}

Value start_outcome(const Runtime& runtime, const std::string& name) {
  Value outcome = {{"status", "error"}, {"pid", nullptr}, {"error", nullptr}, {"log_tail", nullptr}};
  try {
    const Value answer = start_service(runtime, {.name = name, .execute = true});
    outcome["status"] = answer.value("status", "error");
    for (const char* key : {"pid", "error", "log_tail"}) outcome[key] = answer.value(key, Value());
  } catch (const std::exception& failure) {
    outcome["error"] = failure.what();
  }
  return outcome;
}

Tool start_service_tool() {
  return {"start_service",
          "Start an installed stack server (onec, rowline, syntax, connector) as a background process of its own and "
          "wait until its port answers; a failed start answers the server's own log tail. rowline gets the current "
          "credentials of its profiles in its environment and a fresh start token. execute=false answers the command "
          "and starts nothing.",
          {{"name", ParamType::text, "Server: onec, rowline, syntax or connector", true},
           {"port", ParamType::integer, "Port instead of the stack's port for it"},
           {"host", ParamType::text, "Bind address instead of bind_host"},
           {"wait", ParamType::integer,
            "Seconds to wait for the port (default: the server's start timeout; 0: no wait)"},
           {"execute", ParamType::boolean, "Start it (false: answer the resolved command only)", false, true}},
          true,
          [](const Runtime& runtime, const Args& args) {
            return start_service(runtime, {.name = args.text("name"),
                                           .port = port_argument(args),
                                           .host = args.optional_text("host"),
                                           .wait = args.optional_integer("wait"),
                                           .execute = args.flag("execute")});
          },
          {.effect = Effect::changes,
           .stop = never_stopped("it starts a server that outlives the call"),
           .needs = Needs::nothing,
           .title = "Start a stack server",
           .classes = {{"name", ValueClass::server_name}, {"host", ValueClass::plain_name}},
           .outputs = {{"name", OutputType::text},
                       {"dry_run", OutputType::boolean},
                       {"command", OutputType::text},
                       {"cwd", OutputType::text},
                       {"host", OutputType::text},
                       {"port", OutputType::integer},
                       {"transport", OutputType::text},
                       {"pid", OutputType::integer},
                       {"already_running", OutputType::boolean},
                       {"log_tail", OutputType::text},
                       {"log", OutputType::text},
                       {"session_note", OutputType::text}}}};
}

}  // namespace tavrin::tools
