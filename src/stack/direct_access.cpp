/*
 * Decides whether a request from another host may use the HTTP endpoint, and creates, reads and
 * replaces the token it must show. The gate and the creating path share one lookup, environment
 * before file, so they agree on the token in force. The gate checks the header first, then the
 * token's presence, its length and last its value, and each refusal goes through one rate-limited
 * report. The token is not cached; the gate's only changing state is its map of last report times,
 * which has no lock.
 */
#include "stack/direct_access.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/crypto.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/text_case.h"
#include "stack/binding.h"

namespace tavrin::stack::direct_access {
namespace {

namespace ip = boost::asio::ip;

constexpr std::size_t kTokenBytes = 32;
constexpr auto kReportEvery = std::chrono::minutes(1);
// Past this many remembered peers the ones reported more than a minute ago
// are forgotten: a scan from many addresses must not grow the map for ever.
constexpr std::size_t kRememberedPeers = 1024;

auto logger() { return log::get(log::kHttp); }

std::optional<std::string> token_from_environment() {
  // getenv needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string name(kTokenVariable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  const std::string_view token = trim(value);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

// Unlike the masking's reader, a token file that exists but cannot be read
// is a failure here: it must not be taken for "no token yet" and replaced.
std::optional<std::string> token_from_file(const std::filesystem::path& file) {
  const auto bytes = read_file_bytes(file);
  if (!bytes) return std::nullopt;
  const std::string_view token = trim(*bytes);
  // A blank file counts as holding no token, so ensure_token writes a fresh one over it.
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

void write_token(const Layout& layout, const std::string& token) {
  std::filesystem::create_directories(layout.etc_dir());
  write_file_atomically(layout.http_token(), token + "\n", {.access = FileAccess::owner_only});
}

}  // namespace

bool beyond_this_host(std::string_view host) {
  const std::string_view text = trim(host);
  if (is_loopback(text)) return false;
  std::string bare(text);
  // make_address takes no brackets: "[::1]" becomes "::1" here.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code ec;
  const auto address = ip::make_address(bare, ec);
  // A host name does not parse as an address, so it counts as reachable from outside without being
  // resolved.
  return ec || !address.is_loopback();
}

std::string new_token() {
  // 32 bytes encode to 44 characters, the last a "="; the 43 left are above kMinimumTokenLength.
  std::string token = base64_encode(random_bytes(kTokenBytes), Base64Alphabet::url_safe);
  while (token.ends_with('=')) token.pop_back();
  return token;
}

std::optional<Token> current_token(const Layout& layout) {
  if (auto value = token_from_environment()) return Token{std::move(*value), TokenOrigin::environment};
  if (auto value = token_from_file(layout.http_token())) return Token{std::move(*value), TokenOrigin::file};
  return std::nullopt;
}

// A read failure leaves current_token as an exception before anything is written, so an unreadable
// file is not replaced. A token that is too short comes back unchanged; only token_problem tells.
EnsuredToken ensure_token(const Layout& layout) {
  if (auto token = current_token(layout)) return {std::move(*token), false};
  std::string token = new_token();
  write_token(layout, token);
  return {{std::move(token), TokenOrigin::file}, true};
}

std::optional<std::string> token_problem(const Token& token, const Layout& layout) {
  if (token.value.size() >= kMinimumTokenLength) return std::nullopt;
  const std::string where = token.origin == TokenOrigin::environment ? std::string(kTokenVariable)
                                                                     : path_to_utf8(layout.http_token());
  std::string advice = fmt::format("make one with 'mcp-tavrin access --rotate-token --stack-root {}'",
                                   path_to_utf8(layout.root()));
  // A new file token alone would change nothing here, because the variable wins while it is set.
  if (token.origin == TokenOrigin::environment)
    advice = fmt::format("hand in one of at least {} characters, or unset {} and {}", kMinimumTokenLength,
                         kTokenVariable, advice);
  return fmt::format("the access token of {} has {} character(s), fewer than the {} needed: {}", where,
                     token.value.size(), kMinimumTokenLength, advice);
}

std::string rotate_token(const Layout& layout) {
  std::string token = new_token();
  write_token(layout, token);
  return token;
}

std::string_view bearer_credential(std::string_view authorization) {
  const std::string_view text = trim(authorization);
  const auto blank = text.find_first_of(" \t");
  // "Bearer" alone has no blank left after trimming and gives an empty view. The result points
  // into the caller's header text.
  if (blank == std::string_view::npos || lower_utf8(text.substr(0, blank)) != "bearer") return {};
  return trim(text.substr(blank + 1));
}

Gate::Gate(Layout layout) : layout_(std::move(layout)) {}

bool Gate::admit(const ip::address& peer, std::string_view authorization) {
  const std::string_view offered = bearer_credential(authorization);
  if (offered.empty()) {
    report_refusal(peer, "no access token");
    return false;
  }
  std::optional<Token> token;
  try {
    token = current_token(layout_);
  } catch (const std::filesystem::filesystem_error& failure) {
    // Without a readable token nobody from outside is let in; the operator
    // learns why from the log.
    logger()->error("cannot read the access token: {}", failure.what());
  }
  // A failed read also ends here, with the token still empty.
  if (!token) {
    report_refusal(peer, "no access token is available on this host");
    return false;
  }
  if (const auto problem = token_problem(*token, layout_)) {
    report_refusal(peer, *problem);
    return false;
  }
  if (!equal_in_constant_time(offered, token->value)) {
    report_refusal(peer, "wrong access token");
    return false;
  }
  return true;
}

void Gate::report_refusal(const ip::address& peer, std::string_view why) {
  const auto now = std::chrono::steady_clock::now();
  const std::string address = peer.to_string();
  if (last_reported_.size() >= kRememberedPeers) {
    // Forgetting an entry this old changes no decision: the check below would report that address
    // again anyway.
    std::erase_if(last_reported_, [&](const auto& entry) { return now - entry.second >= kReportEvery; });
  }
  const auto found = last_reported_.find(address);
  // The time is renewed only when a line is logged, so refusals at 0, 30 and 61 seconds log the
  // first and the third, whatever their reasons.
  if (found != last_reported_.end() && now - found->second < kReportEvery) return;
  last_reported_[address] = now;
  logger()->warn("refused {}: {} (further refusals of this address are not logged for a minute)", address, why);
}

}  // namespace tavrin::stack::direct_access
