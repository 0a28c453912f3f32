// What to give an agent so that it reaches this stack: for every server its
// name at the relay, its address behind the relay and its direct address, and
// for `onec` one address per registered configuration together with which of
// them the running process really serves. Built from the project slug, the
// connector file, the resolved ports and onec's list; handed out as a mapping
// (the access tool and command) and as a Russian text block for the operator.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin {
struct Runtime;
}

namespace tavrin::stack::access_report {

using Json = nlohmann::ordered_json;

// The relay's public base from the connector's tunnel URL: white space and
// trailing "/" trimmed, a final "/tunnel" dropped, wss:// written as https://
// and ws:// as http://; any other form as it came, empty for empty.
std::string relay_base(std::string_view relay_url);

// The configuration names the running `onec` serves, from the JSON index at
// its root; nothing when it cannot be asked (no port, nothing listening, no
// answer within 3 seconds, an answer that is not its index).
std::optional<std::set<std::string>> served_configs(const Runtime& runtime);

// The report mapping. Throws ValueError naming the file when the connector
// file is not valid JSON, and sources::OnecConfigsError when onec's list is
// not readable; probes the ports and asks a listening `onec` for its index.
Json report(const Runtime& runtime);

// One endpoint as the text lists it.
struct Row {
  std::string name;
  std::string relay;   // the relay address, or "-"
  std::string direct;  // the direct address, or "-"
};

// One row per endpoint: per configuration for `onec`, per server otherwise.
std::vector<Row> rows(const Json& report);

// The report as the operator's text block: lines joined by LF, no final line
// end, ASCII punctuation only besides Cyrillic letters.
std::string render(const Json& report);

}  // namespace tavrin::stack::access_report
