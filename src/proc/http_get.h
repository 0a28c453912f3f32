// A small synchronous HTTP/1.1 GET for asking a sibling server on this host
// what it serves. No proxy is ever consulted (a proxy named in the environment
// would otherwise answer for a loopback address), every step shares one
// deadline, and the body is capped so a listener that streams forever cannot
// keep the caller reading or fill its memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::proc {

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
};

inline constexpr std::size_t kHttpBodyCap = std::size_t{1} << 20;

// GET http://<host>:<port><target>. The status and the body of whatever
// answer arrived whole within the deadline; nothing on any failure: the name
// does not resolve, the connection is refused, the deadline passes, the
// answer is malformed or its body is larger than the cap. An IPv6 address may
// come with or without its square brackets.
std::optional<HttpAnswer> http_get(std::string_view host, int port, std::string_view target = "/",
                                   std::chrono::duration<double> deadline = std::chrono::seconds(3),
                                   std::size_t body_cap = kHttpBodyCap);

}  // namespace tavrin::proc
