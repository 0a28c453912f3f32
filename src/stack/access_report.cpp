/*
 * Collects the addresses under which the stack's servers can be reached into one JSON report and
 * turns that report into a text block. report() loads the connector file and the settings into a
 * Context, then builds an entry for each listed server whose directory exists and one for the
 * program itself. It dials ports on the way, so it can block for the timeouts below. rows() and
 * render() work from the JSON alone, so a key renamed in the entry builders must be renamed there
 * too: a missing one shows as "-", as empty text or as a passage left out. Nothing is kept between
 * calls.
 */
#include "stack/access_report.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/errors.h"
#include "core/json_depth.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/transport.h"
#include "core/url_credentials.h"
#include "core/utf8.h"
#include "proc/http_get.h"
#include "proc/process.h"
#include "runtime/runtime.h"
#include "sources/onec_configs.h"
#include "stack/binding.h"
#include "stack/connector_config.h"
#include "stack/direct_access.h"
#include "stack/naming.h"
#include "stack/server_facts.h"

namespace tavrin::stack::access_report {

namespace {

// The servers an agent talks to, in the order the report lists them; the
// connector carries the tunnel and has no address of its own.
constexpr std::array<std::string_view, 3> kListed = {"onec", "rowline", "syntax"};

// The probes run one after another: with three listed servers and the program itself, four that
// use up this limit cost about 2 seconds.
constexpr auto kProbeTimeout = std::chrono::milliseconds(500);
// In onec_entry() this wait is spent only after the port probe succeeded; a direct caller of
// served_configs() can wait this long without a probe before it.
constexpr auto kIndexTimeout = std::chrono::seconds(3);

// rows() puts this text in both address columns and has_address() compares against it, so the two
// must share this constant.
constexpr std::string_view kNoConfigurations = "(нет выгруженных конфигураций)";

// A name as text: onec's list and its index are YAML and JSON written by
// people and by Python, where a name like 2024 arrives as a number.
std::optional<std::string> name_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // dump() writes 2024 as "2024". The list and the index both pass through here, so a name that is
  // a number on one side and a string on the other still compares equal.
  if (value.is_number()) return value.dump();
  // Null, booleans, arrays and objects are no names; the callers skip such an item.
  return std::nullopt;
}

// A missing key and a value of another type read the same. render() depends on that: report()
// writes null for an absent project or relay, and it comes back here as empty text.
std::string text_or_empty(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A wildcard can be bound but is not an address to dial, and the program's own `host` setting
// arrives here unconverted, hence probe_host().
bool listening(const std::string& host, int port) { return proc::port_listening(port, probe_host(host), kProbeTimeout); }

// Filled once in report() before the first entry is built. `relay` is already masked by then, so
// the relay addresses made from it are too.
struct Context {
  std::string relay;  // the public base, empty without one
  std::string path;   // the endpoint path of the servers' transport
  Json registered;    // the connector's servers
};

// The keys every entry starts with.
Json entry_head(const Context& context, const std::string& name, const std::string& public_name,
                std::optional<int> port, bool installed) {
  // "port" is present even without a port, as null. "registered" looks for the public name, so a
  // connector entry under the plain local name does not count unless the two are equal.
  return {{"name", name},
          {"relay_name", public_name},
          {"port", port ? Json(*port) : Json(nullptr)},
          {"installed", installed},
          {"registered", context.registered.contains(public_name)}};
}

// A plain server: one endpoint at its address.
Json server_entry(const Context& context, const std::string& name, const std::string& public_name,
                  const std::string& address, std::optional<int> port, bool installed) {
  Json entry = entry_head(context, name, public_name, port, installed);
  // Without a port both keys are absent, not null or false; rows() then shows "-" for the direct
  // address.
  if (port) {
    entry["direct_url"] = url(address, *port, context.path);
    entry["listening"] = listening(address, *port);
  }
  // The slash is added here because relay_base() trims trailing ones: base B, public name N and
  // path /mcp give B/N/mcp.
  if (!context.relay.empty()) entry["relay_url"] = context.relay + "/" + public_name + context.path;
  return entry;
}

// `onec`: one endpoint per configuration and, at its root, the index of
// what it serves now.
Json onec_entry(const Runtime& runtime, const Context& context, const std::string& address, bool installed) {
  const auto& settings = runtime.settings;
  const std::string public_name = relay_name(settings, "onec");
  const auto port = port_for(settings, "onec");
  Json entry = entry_head(context, "onec", public_name, port, installed);

  // Three states: nothing means onec's answer is unknown, an empty set means it answered and lists
  // none, otherwise the names. Only a known answer may lead to "served" keys or to advice to
  // restart.
  std::optional<std::set<std::string>> served;
  if (port) {
    const bool up = listening(address, *port);
    entry["listening"] = up;
    entry["index_url"] = url(address, *port, "/");
    // A closed port skips the index request and its longer timeout; `served` then stays unknown.
    if (up) served = served_configs(runtime);
  }

  Json configurations = Json::array();
  std::vector<std::string> unserved;
  for (const auto& registered : sources::list_onec_configs(runtime.layout.onec_configs_yaml())) {
    // contains() has to come first: `registered` is const, and operator[] on a const object has no
    // defined result for a missing key.
    const auto name = registered.contains("name") ? name_text(registered["name"]) : std::nullopt;
    // No endpoint path can be formed without a name, so the item is left out altogether.
    if (!name || name->empty()) continue;
    // Shared by both addresses: the name "trade" with path /mcp gives /configs/trade/mcp, which
    // follows the public name behind the relay and the port in the direct form.
    const std::string tail = "/configs/" + *name + context.path;
    Json configuration = {{"name", *name}, {"source", text_or_empty(registered, "path")}};
    if (!context.relay.empty()) configuration["relay_url"] = context.relay + "/" + public_name + tail;
    if (port) configuration["direct_url"] = url(address, *port, tail);
    // With an unknown answer "served" is absent, so a reader can tell "not served" from "could not
    // ask".
    if (served) {
      const bool serves = served->contains(*name);
      configuration["served"] = serves;
      if (!serves) unserved.push_back(*name);
    }
    configurations.push_back(std::move(configuration));
  }
  // Set even when empty: rows() tells onec from a plain server by the presence of this key and
  // writes the placeholder row for an empty array.
  entry["configurations"] = std::move(configurations);
  // Names get in here only when the index was read, so a stopped or silent onec brings no restart
  // notice.
  if (!unserved.empty()) {
    entry["restart_required"] = fmt::format(
        "registered but not served yet: {} — onec mounts its configurations when it starts. Restart it "
        "(stop_service('onec'), start_service('onec')); clients connected to onec lose their session at that "
        "moment and must reconnect.",
        fmt::join(unserved, ", "));
  }
  return entry;
}

// Characters, not bytes: the title and the names may hold Cyrillic.
std::size_t width_of(std::string_view text) { return utf8::decode(text).size(); }

std::string padded(const std::string& text, std::size_t width) {
  const std::size_t have = width_of(text);
  // The comparison also guards the subtraction: both values are unsigned, and a text longer than
  // the width would otherwise wrap to a huge count. Longer text is returned uncut.
  return have >= width ? text : text + std::string(width - have, ' ');
}

// Rules out the two placeholders rows() can write, so that render() does not put one of them into
// a command.
bool has_address(std::string_view address) { return address != "-" && address != kNoConfigurations; }

}  // namespace

std::string relay_base(std::string_view relay_url) {
  std::string_view text = trim(relay_url);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.ends_with("/tunnel")) text.remove_suffix(std::string_view("/tunnel").size());
  if (text.starts_with("wss://")) return "https://" + std::string(text.substr(6));
  if (text.starts_with("ws://")) return "http://" + std::string(text.substr(5));
  return std::string(text);
}

std::optional<std::set<std::string>> served_configs(const Runtime& runtime) {
  const auto port = port_for(runtime.settings, "onec");
  if (!port) return std::nullopt;
  // Asks at the address the stack servers bind to, with a wildcard made dialable; that is the same
  // address report() advertises for onec.
  const auto answer = proc::http_get(probe_host(bind_host(runtime.settings)), *port, "/", kIndexTimeout);
  // Anything but onec's own index (an error page, another program on the
  // port) says nothing about what it serves.
  if (!answer || answer->status != 200 || !json_nesting_within(answer->body)) return std::nullopt;
  // The nesting check above has to precede this recursive descent into the body. With exceptions
  // switched off, text that is not JSON comes back as a discarded value, so a foreign answer ends
  // as "unknown" and does not throw out of report().
  const Json index = Json::parse(answer->body, nullptr, false);
  if (index.is_discarded() || !index.is_object()) return std::nullopt;
  std::set<std::string> names;
  const auto listed = index.find("configurations");
  // A JSON object without a "configurations" array still counts as an answer: it yields the empty
  // set, and onec_entry() then marks its registered configurations as not served.
  if (listed == index.end() || !listed->is_array()) return names;
  for (const auto& item : *listed) {
    if (!item.is_object() || !item.contains("name")) continue;
    // Names go into a set, so a name listed twice counts once.
    if (auto name = name_text(item["name"]); name && !name->empty()) names.insert(std::move(*name));
  }
  return names;
}

Json report(const Runtime& runtime) {
  const auto& settings = runtime.settings;
  const auto& layout = runtime.layout;
  const Json connector = connector_config::load(layout.connector_config());
  // The unprocessed setting is kept beside context.relay because "relay_configured" asks whether
  // an address and a token were both entered.
  const std::string relay_url = text_or_empty(connector, "relay_url");
  const std::string token = text_or_empty(connector, "token");

  Context context;
  // The relay's addresses are shown: credentials inside its URL are masked.
  context.relay = mask_url_credentials(relay_base(relay_url));
  // A program served over stdio still runs its servers over HTTP: their
  // addresses end in the path of the transport they really speak.
  context.path = std::string(endpoint_path(server_transport(settings)));
  // `connector` is const, so operator[] cannot add the key here; this line relies on load()
  // returning an object that has "servers".
  context.registered = connector["servers"];

  const std::string project = project_of(settings);
  Json result = {{"project", project.empty() ? Json(nullptr) : Json(project)},
                 {"stack_root", path_to_utf8(layout.root())},
                 {"relay", context.relay.empty() ? Json(nullptr) : Json(context.relay)},
                 {"relay_configured", !relay_url.empty() && !token.empty()},
                 {"connector_running", running(runtime, "connector").has_value()},
                 {"transport", std::string(transport_name(settings.transport))},
                 {"endpoint_path", context.path},
                 {"bind_host", bind_host(settings)},
                 {"port_offset", port_offset(settings)}};

  Json servers = Json::array();
  // Only for the listed stack servers. They bind where bind_host() says, which can differ from the
  // program's own `host`.
  const std::string address = advertise_host(settings);
  for (const auto name : kListed) {
    const auto dir = layout.server_dir(std::string(name));
    std::error_code missing;
    // A server without a directory is left out of the report, not shown as uninstalled. With the
    // error_code overload a directory that cannot be examined counts as absent and does not throw.
    if (!std::filesystem::is_directory(dir, missing)) continue;
    std::error_code unreadable;
    // Installed means that the path venv_python() gives for the directory exists; an error while
    // looking counts as not installed.
    const bool installed = std::filesystem::exists(proc::venv_python(dir), unreadable);
    if (name == "onec") {
      servers.push_back(onec_entry(runtime, context, address, installed));
    } else {
      servers.push_back(server_entry(context, std::string(name), relay_name(settings, name), address,
                                     port_for(settings, name), installed));
    }
  }
  // The program itself listens where its own `host` setting says.
  Json own = server_entry(context, "tavrin", tavrin_relay_name(settings), settings.host, tavrin_port(settings), true);
  // Beyond this host its endpoint admits strangers only with its access
  // token, unless the operator opened it up.
  if (direct_access::beyond_this_host(settings.host))
    own["token_required"] = settings.network_access == NetworkAccess::token;
  // Appended after the loop, so the program's own entry is last and becomes the example command's
  // endpoint only when no earlier row has an address.
  servers.push_back(std::move(own));
  result["servers"] = std::move(servers);
  return result;
}

std::vector<Row> rows(const Json& report) {
  std::vector<Row> found;
  const auto text_of = [](const Json& object, const char* key) {
    const std::string text = text_or_empty(object, key);
    return text.empty() ? std::string("-") : text;
  };
  // value() returns a copy; as the loop's range it lives until the loop ends.
  for (const auto& server : report.value("servers", Json::array())) {
    const std::string public_name = text_or_empty(server, "relay_name");
    const auto configurations = server.find("configurations");
    if (configurations == server.end()) {
      found.push_back({public_name, text_of(server, "relay_url"), text_of(server, "direct_url")});
    } else if (configurations->empty()) {
      found.push_back({public_name, std::string(kNoConfigurations), std::string(kNoConfigurations)});
    } else {
      for (const auto& configuration : *configurations) {
        // Public name N with configuration "trade" is listed as N-trade. render() also uses this
        // as the server name in the `claude mcp add` command.
        found.push_back({public_name + "-" + text_or_empty(configuration, "name"), text_of(configuration, "relay_url"),
                         text_of(configuration, "direct_url")});
      }
    }
  }
  return found;
}

std::string render(const Json& report) {
  const auto listed = rows(report);
  // The name column is at least 4 wide and grows to the longest name. An address starts after 2 +
  // width + 2 characters, so after 8 at the minimum.
  std::size_t width = 4;
  for (const auto& row : listed) width = std::max(width, width_of(row.name));

  std::vector<std::string> lines;
  const std::string project = text_or_empty(report, "project");
  std::string title = "Доступ к серверам MCP";
  if (!project.empty()) title += ": проект " + project;
  lines.push_back(title);
  // The underline counts characters: by bytes it would run well past the title, as a Cyrillic
  // letter takes two in UTF-8.
  lines.push_back(std::string(width_of(title), '-'));

  // The two can differ in kind: for a program served over stdio the name is that of the setting,
  // while the path belongs to the streamable HTTP its servers speak.
  const std::string transport = text_or_empty(report, "transport");
  const std::string path = text_or_empty(report, "endpoint_path");
  if (!transport.empty()) {
    lines.push_back("");
    lines.push_back(fmt::format("Транспорт: {} (адреса заканчиваются на {})", transport, path));
    if (transport == "sse") {
      lines.insert(lines.end(), {
          "  ! sse - устаревший транспорт: сессия живёт внутри одного",
          "    длинного потока, и с его обрывом теряется навсегда -",
          "    агент отвечает 'Could not find session' до ручного",
          "    переподключения. Перевести стек:",
          "      mcp-tavrin transport --set streamable-http --config <tavrin.yaml>",
          "    После этого адреса агента меняются на /mcp, а серверы",
          "    и сам таврин нужно перезапустить.",
      });
    }
  }

  const std::string relay = text_or_empty(report, "relay");
  lines.push_back("");
  if (!relay.empty()) {
    lines.push_back(fmt::format("Через релей {} (нужен Bearer-токен агента):", relay));
    for (const auto& row : listed) lines.push_back("  " + padded(row.name, width) + "  " + row.relay);
    // At most one warning is printed. "relay_configured" needs an address and a token, and the
    // address is what led into this branch, so false here points to the token. It is checked first
    // because a running connector would not help without one.
    if (!report.value("relay_configured", false))
      lines.push_back("  ! в etc/connector.config.json нет токена - снаружи это ещё не работает");
    else if (!report.value("connector_running", false))
      lines.push_back("  ! коннектор не запущен - снаружи это ещё не работает");
  } else {
    lines.push_back("Релей не настроен: адрес и токен задаются в etc/connector.config.json");
    lines.push_back("(или командой configure_connector), после чего коннектор перезапускается.");
  }

  const std::string bind = text_or_empty(report, "bind_host");
  lines.push_back("");
  lines.push_back(fmt::format("Напрямую (адрес привязки {}, нужен доступ по сети/VPN):", bind));
  for (const auto& row : listed) lines.push_back("  " + padded(row.name, width) + "  " + row.direct);
  if (is_loopback(bind)) {
    lines.push_back("  ! адрес loopback - прямое подключение возможно только с этого сервера.");
    lines.push_back("    Переустановка с -BindHost <адрес в VPN> открывает серверы наружу.");
  }

  // The program's own endpoint beyond this host, as the relay's rows say
  // what they need.
  const Json servers = report.value("servers", Json::array());
  // Points into `servers`, so that copy must stay alive and unchanged until the last use of `own`
  // at the end of the text.
  const Json* own = nullptr;
  // report() writes "token_required" only when the program listens beyond this host; otherwise
  // `own` stays null and the passages about direct access are left out.
  for (const auto& server : servers)
    if (text_or_empty(server, "name") == "tavrin" && server.contains("token_required")) own = &server;
  // True implies that `own` is not null; the last command block relies on this when it
  // dereferences the pointer.
  const bool own_needs_token = own != nullptr && own->value("token_required", false);
  if (own != nullptr) {
    const std::string own_name = text_or_empty(*own, "relay_name");
    if (own_needs_token) {
      lines.push_back("  ! " + own_name + " с другого хоста - только с Bearer-токеном прямого доступа:");
      lines.push_back("    mcp-tavrin access --show-token (хранится в etc/http.token)");
    } else {
      lines.push_back("  ! " + own_name + " открыт без токена (network_access: open): любой, кто");
      lines.push_back("    достанет до порта, получает все инструменты.");
    }
  }

  for (const auto& server : servers) {
    if (text_or_empty(server, "name") != "onec") continue;
    lines.push_back("");
    if (!server.value("configurations", Json::array()).empty()) {
      lines.push_back("У onec свой адрес на каждую конфигурацию (одна служба, один порт).");
      lines.push_back("Новая выгрузка (prepare_config_source) добавляет ещё один адрес -");
      lines.push_back("отдельный стек ради второй конфигурации не нужен.");
    } else {
      lines.push_back("onec пока не отдаёт ничего: ни одна конфигурация не выгружена.");
      lines.push_back("Адрес появится после prepare_config_source - по одному на конфигурацию.");
    }
    // "index_url" exists only when onec has a port.
    if (const std::string index = text_or_empty(server, "index_url"); !index.empty())
      lines.push_back("Список того, что он отдаёт сейчас: " + index);
    break;
  }

  // The command names the first endpoint that has an address of the kind
  // shown: an onec without configurations has none to connect to.
  const bool through_relay = !relay.empty();
  // Only the column of the chosen way in is searched. If onec comes first without configurations,
  // its placeholder is passed over and a rowline with an address is taken.
  const auto first = std::find_if(listed.begin(), listed.end(), [&](const Row& row) {
    return has_address(through_relay ? row.relay : row.direct);
  });
  // With no address in that column the example command is left out entirely.
  if (first != listed.end()) {
    // Stdio falls under "http" as well, since the servers then run over streamable HTTP.
    const std::string client_transport = transport == "sse" ? "sse" : "http";
    lines.push_back("");
    if (through_relay) {
      lines.push_back("Подключить сервер к Claude Code (через релей):");
      // The trailing backslash continues the shell command on the header line; the direct form
      // below has no header and ends in one line.
      lines.push_back(fmt::format("  claude mcp add --transport {} {} {} \\", client_transport, first->name, first->relay));
      lines.push_back("       --header \"Authorization: Bearer <токен агента>\"");
    } else {
      lines.push_back("Подключить сервер к Claude Code (напрямую):");
      lines.push_back(fmt::format("  claude mcp add --transport {} {} {}", client_transport, first->name, first->direct));
    }
  }

  if (own_needs_token) {
    const std::string client_transport = transport == "sse" ? "sse" : "http";
    lines.push_back("");
    lines.push_back("Подключить таврин напрямую с другого хоста:");
    // A wildcard listener is written with 127.0.0.1, which another host
    // cannot use: it must put in an address of this one.
    std::string direct = text_or_empty(*own, "direct_url");
    const std::string loopback_form = fmt::format("://{}:", kLoopbackAddress);
    if (const auto at = direct.find(loopback_form); at != std::string::npos)
      direct.replace(at, loopback_form.size(), "://<адрес этого сервера>:");
    lines.push_back(fmt::format("  claude mcp add --transport {} {} {} \\", client_transport,
                                text_or_empty(*own, "relay_name"), direct));
    lines.push_back("       --header \"Authorization: Bearer <токен прямого доступа>\"");
  }

  std::string text;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    // The line feed goes before a line, not after it, so the text ends without one.
    if (at > 0) text += '\n';
    text += lines[at];
  }
  return text;
}

}  // namespace tavrin::stack::access_report
