#include "stack/restart_advice.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/quote.h"
#include "runtime/runtime.h"
#include "stack/rowline_config.h"
#include "stack/server_facts.h"
#include "stack/service_record.h"

namespace tavrin::stack {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kReadAtStart = {{
    {"rowline", "rowline reads this config and the injected credentials only at start"},
    {"onec", "onec mounts its configurations only at start"},
}};

Json start_record(const Runtime& runtime, proc::Pid pid) {
  return service::read_start_record(runtime.layout.etc_dir(), "rowline", pid);
}

bool started_with_secrets_command(const Json& record) {
  const auto flag = record.find("secrets_command");
  return flag != record.end() && flag->is_boolean() && flag->get<bool>();
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += separator;
    text += item;
  }
  return text;
}

}  // namespace

std::optional<std::string_view> read_at_start_text(std::string_view name) {
  for (const auto& [server, text] : kReadAtStart)
    if (server == name) return text;
  return std::nullopt;
}

Json credentials_behind(const Runtime& runtime, proc::Pid pid, std::vector<std::string> names) {
  const Json record = start_record(runtime, pid);
  const auto recorded = record.find("credentials");
  if (recorded == record.end() || !recorded->is_object()) {
    return {{"unknown", fmt::format("there is no record of the credentials rowline (pid {}) was started with - it "
                                    "was started by a tavrin older than 0.13.1, or outside the tavrin",
                                    pid)}};
  }
  const Json current = credential_prints(runtime, current_rowline_credentials(runtime));
  std::sort(names.begin(), names.end());
  Json fresh = Json::array();
  Json changed = Json::array();
  for (const auto& name : names) {
    const auto was = recorded->find(name);
    if (was == recorded->end()) {
      fresh.push_back(name);
      continue;
    }
    const auto now = current.find(name);
    if (now == current.end() || *now != *was) changed.push_back(name);
  }
  return {{"new", std::move(fresh)}, {"changed", std::move(changed)}};
}

ReloadVerdict reload_verdict(const Runtime& runtime, proc::Pid pid, const std::vector<std::string>& names) {
  if (started_with_secrets_command(start_record(runtime, pid))) {
    return {{{"reload_config_applies", true}, {"credentials_via", "secrets-env"}},
            " Or call rowline's reload_config instead: this rowline takes the current credentials from the tavrin "
            "(secrets-env) on every reload, so new profiles and changed passwords reach it without a restart and "
            "without ending anyone's session."};
  }
  const Json behind = credentials_behind(runtime, pid, names);
  if (behind.contains("unknown")) {
    return {{{"reload_config_applies", false}, {"credentials_not_in_process", behind}},
            " Do not use rowline's reload_config for this: " + behind["unknown"].get<std::string>() +
                ", so nothing tells whether it holds the current passwords, and a reload would silently keep an "
                "old one. Restart it."};
  }
  std::vector<std::string> missing;
  for (const auto& name : behind["new"]) missing.push_back(name.get<std::string>() + " (new profile)");
  for (const auto& name : behind["changed"]) missing.push_back(name.get<std::string>() + " (login or password changed)");
  if (!missing.empty()) {
    return {{{"reload_config_applies", false}, {"credentials_not_in_process", behind}},
            " Do not use rowline's reload_config for this: rowline takes credentials from its environment, which is "
            "fixed when it starts, and the running process lacks the current ones of " +
                joined(missing, ", ") + " - a reload would connect with an empty or an old password. Restart it."};
  }
  return {{{"reload_config_applies", true}},
          " If rowline's tools include reload_config, call that instead: the running process already holds the "
          "current credentials of every configured profile, so a reload applies this without ending anyone's "
          "session."};
}

Json restart_note(const Runtime& runtime, std::string_view name, const std::vector<std::string>& databases) {
  const auto opening = read_at_start_text(name);
  if (!opening) return Json::object();
  const auto pid = running(runtime, name);
  if (!pid) return Json::object();

  Json keys = {{"restart_required", true}};
  std::string hint;
  if (name == "rowline") {
    ReloadVerdict verdict = reload_verdict(runtime, *pid, databases);
    for (const auto& [key, value] : verdict.keys.items()) keys[key] = value;
    hint = std::move(verdict.hint);
  }
  keys["restart_note"] =
      fmt::format("{}; it is running (pid {}), so this takes effect after stop_service('{}') + start_service('{}'). {}",
                  *opening, *pid, name, name, session_warning(runtime, name)) +
      hint;
  return keys;
}

Json rowline_credentials_note(const Runtime& runtime, const std::string& profile) {
  const auto pid = running(runtime, "rowline");
  if (!pid) return Json::object();
  const auto config = rowline_config::read_previous(runtime.layout.rowline_config());
  if (!config) return Json::object();
  const auto served = rowline_config::aliases(*config);
  if (!std::binary_search(served.begin(), served.end(), profile)) return Json::object();

  const std::string shown = quoted_literal(profile);
  if (started_with_secrets_command(start_record(runtime, *pid))) {
    return {{"rowline_reload_required", true},
            {"rowline_note", fmt::format("rowline (pid {}) still has the previous credentials of profile {}. Call its "
                                         "reload_config: it fetches the current ones from the tavrin (secrets-env) - "
                                         "no restart, no session lost.",
                                         *pid, shown)}};
  }
  const Json behind = credentials_behind(runtime, *pid, {profile});
  std::string reason;
  if (behind.contains("unknown"))
    reason = behind["unknown"].get<std::string>() + ", so it may still be using the previous ones";
  else if (!behind["new"].empty() || !behind["changed"].empty())
    reason = "and they are not the ones stored now";
  else
    return Json::object();
  return {{"rowline_restart_required", true},
          {"rowline_note", fmt::format("rowline (pid {}) serves profile {} with the credentials it was given at start, "
                                       "{}. Its reload_config cannot deliver a password: restart it with "
                                       "stop_service('rowline') + start_service('rowline'). {}",
                                       *pid, shown, reason, session_warning(runtime, "rowline"))}};
}

}  // namespace tavrin::stack
