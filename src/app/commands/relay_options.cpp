/*
 * Settles which relay URL and token a command carries and hands them to the connector's file.
 * relay_token turns an empty token into nullopt, and write_relay relies on that: it tests the
 * token only for presence.
 */
#include "app/commands/relay_options.h"

#include <fmt/format.h>

#include "app/command_settings.h"
#include "app/terminal.h"
#include "core/text.h"
#include "core/url_credentials.h"
#include "stack/connector_config.h"

namespace tavrin::app::commands {
namespace {

// An option's key as the command line spells it: relay_token -> relay-token.
std::string dashed(std::string_view key) {
  std::string name(key);
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

}  // namespace

std::optional<std::string> relay_token(const CommandLine& command, const char* option, const char* stdin_flag) {
  // The flag decides alone: with an empty line the answer is no token, even when the option
  // carries one.
  if (command.flag(stdin_flag)) {
    // Typed at a terminal, the token is not shown; piped in, it is read as it comes.
    const auto line = stdin_is_terminal() ? read_hidden_line("Token: ") : read_stdin_line();
    std::string token(trim(line.value_or("")));
    if (token.empty()) return std::nullopt;
    return token;
  }
  auto token = command.text(option);
  if (!token || token->empty()) return std::nullopt;
  print_note(fmt::format("# warning: a token given with --{} shows in every process listing while this command runs; "
                  "pipe it in with --{} instead",
                  dashed(option), dashed(stdin_flag)));
  return token;
}

bool write_relay(const std::filesystem::path& connector_file, const std::optional<std::string>& relay_url,
                 const std::optional<std::string>& token) {
  // An empty URL counts as not given, so with a token beside it set_relay gets nullopt for the
  // URL.
  const bool has_url = relay_url && !relay_url->empty();
  if (!has_url && !token) return false;
  stack::connector_config::set_relay(connector_file, has_url ? relay_url : std::nullopt, token);
  // The note masks credentials inside the URL and says only that a token was set, not its value.
  print_note(fmt::format("# connector: relay={} token={}", has_url ? mask_url_credentials(*relay_url) : "(unchanged)", token ? "set" : "(unchanged)"));
  return true;
}

}  // namespace tavrin::app::commands
