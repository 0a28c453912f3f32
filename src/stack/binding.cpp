/*
 * Turns the host and transport settings into the address to bind, the address to dial and the URL
 * to show. The functions depend on their arguments and fixed lists alone. advertise_host() and
 * url() both go through probe_host(), which keeps the replacement of wildcards in one place.
 */
#include "stack/binding.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace tavrin::stack {
namespace {

template <std::size_t N>
bool is_member(const std::array<std::string_view, N>& set, std::string_view host) {
  return std::find(set.begin(), set.end(), host) != set.end();
}

}  // namespace

bool is_loopback(std::string_view host) { return is_member(LOOPBACK, host); }

bool is_wildcard(std::string_view host) { return is_member(WILDCARD, host); }

std::string bind_host(const Settings& settings) {
  // The value is chosen first and trimmed afterwards, so a setting of blanks
  // still wins over `host` (and leaves an empty address).
  for (const std::string_view candidate : {std::string_view(settings.bind_host), std::string_view(settings.host)})
    if (!candidate.empty()) return std::string(trim(candidate));
  return std::string(kLoopbackAddress);
}

std::string advertise_host(const Settings& settings) { return probe_host(bind_host(settings)); }

std::string probe_host(std::string_view host) {
  return std::string(is_wildcard(host) ? kLoopbackAddress : host);
}

std::string url(std::string_view host, int port, std::string_view path) {
  const std::string shown = probe_host(host);
  const bool needs_brackets = shown.find(':') != std::string::npos && !shown.starts_with('[');
  if (needs_brackets) return fmt::format("http://[{}]:{}{}", shown, port, path);
  return fmt::format("http://{}:{}{}", shown, port, path);
}

Transport server_transport(const Settings& settings) {
  return settings.transport == Transport::stdio ? Transport::streamable_http : settings.transport;
}

}  // namespace tavrin::stack
