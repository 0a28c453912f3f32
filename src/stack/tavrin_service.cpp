#include "stack/tavrin_service.h"

#include <fmt/format.h>

#include "core/paths.h"
#include "core/transport.h"
#include "stack/binding.h"
#include "stack/connector_config.h"
#include "stack/naming.h"
#include "stack/service_control.h"
#include "stack/settings_file.h"

namespace tavrin::stack {

using Json = nlohmann::ordered_json;

proc::Argv serve_command(const Runtime& runtime) {
  const Settings& settings = runtime.settings;
  proc::Argv command = proc::tavrin_command();
  const proc::Argv selection = settings_arguments(runtime);
  command.insert(command.end(), selection.begin(), selection.end());
  for (std::string argument : {std::string("--transport"), std::string(transport_name(server_transport(settings))),
                               std::string("--host"), settings.host, std::string("--port"), std::to_string(settings.port)})
    command.push_back(std::move(argument));
  return command;
}

TavrinRegistration register_tavrin(const Runtime& runtime) {
  const Settings& settings = runtime.settings;
  TavrinRegistration registration{.relay_name = tavrin_relay_name(settings), .address = url(settings.host, settings.port)};
  const auto file = runtime.layout.connector_config();
  connector_config::upsert_server(file, registration.relay_name, registration.address, project_of(settings));
  registration.replaced = connector_config::drop_aliases(file, settings.relay_name, registration.relay_name);
  return registration;
}

Json start_tavrin(const Runtime& runtime) {
  const Settings& settings = runtime.settings;
  Json step = {{"component", "tavrin"}, {"action", "start"}};
  try {
    const Json started =
        service::start(runtime.layout.etc_dir(), runtime.layout.logs_dir(), settings.relay_name, serve_command(runtime),
                       {.cwd = runtime.layout.root(),
                        .port = settings.port,
                        .host = settings.host,
                        .wait = TAVRIN_START_WAIT});
    step["status"] = started.contains("error") ? "error" : "ok";
    step["pid"] = started.value("pid", Json());
    if (started.value("already_running", false)) {
      step["already_running"] = true;
    } else if (started.contains("error")) {
      step["error"] = started["error"];
      step["log_tail"] = started.value("log_tail", "");
      step["log"] = fmt::format("logs/{}.out.log", settings.relay_name);
    } else {
      step["address"] = url(settings.host, settings.port);
    }
  } catch (const std::exception& failure) {
    step["status"] = "error";
    step["error"] = failure.what();
  }
  return step;
}

}  // namespace tavrin::stack
