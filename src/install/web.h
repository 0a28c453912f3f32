// The program's web client, for the release host: the manifest and the
// artifacts it lists. Plain GETs carrying the user agent "mcp-tavrin" (a
// content-delivery network's bot filter refuses a request without one),
// redirects followed a few times, HTTPS checked against the system's
// certificates, the standard proxy settings honoured (a closed client
// network reaches the release host only through its proxy). libcurl on
// POSIX, WinHTTP on Windows, behind this one header.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace tavrin::install {

// A transfer that failed: no connection, an error status, a stalled or
// over-long transfer. The message names the address (its credentials masked).
TAVRIN_ERROR_KIND(WebError);

inline constexpr std::string_view USER_AGENT = "mcp-tavrin";
inline constexpr long MAX_REDIRECTS = 5;
// A connection must be made within CONNECT_TIMEOUT; a transfer that moves
// fewer than STALL_BYTES a second for STALL_TIME is given up. Large
// artifacts (a model is about 1.5 GB) take as long as they take otherwise.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{30};
inline constexpr std::chrono::seconds STALL_TIME{60};
inline constexpr long STALL_BYTES = 1024;

// The body of a GET; WebError unless the final answer is 2xx.
std::string web_get(std::string_view url);

// Sees each piece of a body as it is written, in order.
using BodyObserver = std::function<void(std::string_view)>;

// A GET streamed into `file` (created or truncated), each piece also handed
// to `observe` (a digest computed on the way costs no second read); WebError
// unless the final answer is 2xx, and then the file may hold part of the body.
void web_download(std::string_view url, const std::filesystem::path& file, const BodyObserver& observe = {});

}  // namespace tavrin::install
