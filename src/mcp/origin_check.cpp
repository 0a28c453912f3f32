#include "mcp/origin_check.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tavrin::mcp {
namespace {

constexpr std::array<std::string_view, 4> kLoopback = {"localhost", "127.0.0.1", "::1", "[::1]"};
constexpr std::array<std::string_view, 3> kWildcard = {"0.0.0.0", "::", "[::]"};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The host name of "name", "name:port", "[v6]" or "[v6]:port", lower-cased.
std::string host_of_authority(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return lower(authority);
    return lower(authority.substr(0, close + 1));
  }
  const auto colon = authority.find(':');
  // More than one colon without brackets: a bare IPv6 address.
  if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos)
    return lower(authority);
  return lower(authority.substr(0, colon));
}

// The host of an origin ("http://name:port"); empty for "null" or garbage.
std::string host_of_origin(std::string_view origin) {
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto rest = origin.substr(scheme_end + 3);
  const auto slash = rest.find('/');
  if (slash != std::string_view::npos) rest = rest.substr(0, slash);
  return host_of_authority(rest);
}

bool is_wildcard(std::string_view host) {
  return std::find(kWildcard.begin(), kWildcard.end(), host) != kWildcard.end();
}

bool same_host(std::string_view a, std::string_view b) {
  auto strip = [](std::string text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
    return text;
  };
  return strip(lower(a)) == strip(lower(b));
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  const auto name = lower(host);
  return std::find(kLoopback.begin(), kLoopback.end(), name) != kLoopback.end();
}

bool origin_allowed(std::string_view bind_host, std::string_view origin) {
  if (origin.empty()) return true;
  const auto origin_host = host_of_origin(origin);
  return !origin_host.empty() &&
         (is_loopback_host(origin_host) ||
          (!is_wildcard(bind_host) && !is_loopback_host(bind_host) && same_host(origin_host, bind_host)));
}

bool request_allowed(std::string_view bind_host, std::string_view host_header, std::string_view origin) {
  if (!origin_allowed(bind_host, origin)) return false;
  if (is_loopback_host(bind_host) && !host_header.empty())
    return is_loopback_host(host_of_authority(host_header));
  return true;
}

}  // namespace tavrin::mcp
