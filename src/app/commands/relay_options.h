// The relay settings an operator command may carry (`install`: --relay-url,
// --relay-token, --relay-token-stdin; `connector`: --relay-url, --token,
// --token-stdin), written into the connector's file before anything else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/cli.h"

namespace tavrin::app::commands {

// The token from one line of standard input (trimmed; empty means none) when
// `stdin_flag` was given, else from the option `option`, absent when empty.
// A token on the command line is accepted with a warning on standard error:
// every process listing shows it while the command runs.
std::optional<std::string> relay_token(const CommandLine& command, const char* option, const char* stdin_flag);

// Stores the relay URL and the token given (each only when given), says so on
// standard error ("# connector: relay=<url> token=<state>") and gives true;
// with neither, writes nothing and gives false.
bool write_relay(const std::filesystem::path& connector_file, const std::optional<std::string>& relay_url,
                 const std::optional<std::string>& token);

}  // namespace tavrin::app::commands
