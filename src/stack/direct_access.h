// Who may use the program's own HTTP endpoint when it listens beyond this
// host. Connections that arrive on a loopback address (the connector, a
// local agent) pass as before, which the HTTP layer tells; any other must
// show the access token as a bearer token. The token
// lives in `etc/http.token` under the stack root, readable by the owner only,
// unless the operator hands one in through MCP_TAVRIN_HTTP_TOKEN. It is kept
// out of the secret store on purpose: a server started at boot may have no
// key to that store, while it can always read its own file.
//
// Not responsible for the relay path (the connector reaches the program from
// this host) nor for the stack servers, which are programs of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "core/layout.h"
#include "secrets/masking.h"

namespace tavrin::stack::direct_access {

// The environment variable whose value, when set and not blank, is the token
// in force instead of the file's.
inline constexpr std::string_view kTokenVariable = HTTP_TOKEN_ENV;

// Whether a listener bound to `host` can be reached from other hosts: every
// address but a loopback one ("localhost" counts as loopback; a wildcard, a
// LAN address or a host name do not).
bool beyond_this_host(std::string_view host);

// A fresh token: 32 random bytes in URL-safe base64 without padding.
std::string new_token();

// The shortest token taken: a shorter one is guessed too easily.
inline constexpr std::size_t kMinimumTokenLength = 32;

enum class TokenOrigin { environment, file };

struct Token {
  std::string value;
  TokenOrigin origin;
};

// The token in force: the environment variable's value, else the file's
// content, each without surrounding white space; nothing when neither holds
// one. Throws std::filesystem::filesystem_error when the file exists but
// cannot be read.
std::optional<Token> current_token(const Layout& layout);

struct EnsuredToken {
  Token token;
  bool created = false;  // written to the file just now
};

// The token in force, written first when there is none. Throws
// std::filesystem::filesystem_error when the file cannot be read or written.
EnsuredToken ensure_token(const Layout& layout);

// Why the token cannot be used (too short), with how to make a good one;
// nothing when it can. `stack_root` is named in the advice.
std::optional<std::string> token_problem(const Token& token, const Layout& layout);

// Replaces the file's token by a fresh one and gives it. A running program
// refuses the old one from its next request on. Throws
// std::filesystem::filesystem_error when the file cannot be written.
std::string rotate_token(const Layout& layout);

// The value of an Authorization header when it is a bearer credential
// ("Bearer <token>", the scheme in any letter case); empty otherwise.
std::string_view bearer_credential(std::string_view authorization);

// The admission rule of a listener beyond this host for connections that did
// not arrive on loopback: the peer must show the token in force, compared in
// constant time. The token is looked up on every such request, so a rotated
// one takes effect at once; a token too short to be used admits nobody. A
// refusal is logged once per peer address and minute, never with what the
// peer sent. Used on the one loop thread only.
class Gate {
 public:
  explicit Gate(Layout layout);

  bool admit(const boost::asio::ip::address& peer, std::string_view authorization);

 private:
  void report_refusal(const boost::asio::ip::address& peer, std::string_view why);

  Layout layout_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_reported_;
};

}  // namespace tavrin::stack::direct_access
