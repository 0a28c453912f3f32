/*
 * Fetches a URL over WinHTTP with a blocking GET and hands the body on in pieces. perform does the
 * work for both public functions: it splits the address, opens session, connection and request in
 * that order, checks the status and then feeds each chunk to a sink. web_get's sink appends to a
 * string, while web_download's writes a file and notifies an observer. Failures surface as
 * exceptions, and the handles close as the stack unwinds.
 */
#include "install/web.h"

#include <windows.h>
#include <winhttp.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "core/text.h"
#include "core/url_credentials.h"
#include "core/wide_windows.h"

namespace tavrin::install {
namespace {

using win::widen;

// unique_ptr skips its deleter for null, so the result of a failed open can be wrapped at once and
// tested afterwards.
struct HandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The URL is masked before it enters the message, so a user name or password in it does not reach
// whoever prints the error.
[[noreturn]] void fail(std::string_view url, std::string_view what) {
  throw WebError(fmt::format("cannot fetch {}: {} (error {})", mask_url_credentials(url), what, GetLastError()));
}

// The proxy the standard variables name (https_proxy, then http_proxy, then
// their upper-case forms), without its scheme: WinHTTP takes host:port.
std::wstring proxy_from_environment(bool secure) {
  // An HTTPS request looks only at this list and a plain one only at the next; both fall back to
  // all_proxy. The first variable that is set and not empty wins.
  static constexpr std::array<const char*, 4> kSecure = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  static constexpr std::array<const char*, 4> kPlain = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
  for (const char* name : secure ? kSecure : kPlain) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view proxy = value;
    // For a four-letter scheme find returns 4, so 7 characters go and host:port is left. A value
    // without a scheme is kept as it is.
    if (const auto scheme = proxy.find("://"); scheme != std::string_view::npos) proxy.remove_prefix(scheme + 3);
    while (proxy.ends_with('/')) proxy.remove_suffix(1);
    return widen(proxy);
  }
  return {};
}

// no_proxy's comma-separated hosts as WinHTTP's semicolon-separated bypass list.
std::wstring bypass_from_environment() {
  const char* value = std::getenv("no_proxy");
  if (!value) value = std::getenv("NO_PROXY");
  // The <local> entry makes WinHTTP go straight to host names without a dot, even when a proxy is
  // named.
  if (!value) return L"<local>";
  std::string list = value;
  for (auto& c : list)
    if (c == ',') c = ';';
  // For example, "a.test,b.test" becomes "a.test;b.test;<local>".
  return widen(list) + L";<local>";
}

Handle open_session(bool secure) {
  const std::wstring agent = widen(USER_AGENT);
  if (const std::wstring proxy = proxy_from_environment(secure); !proxy.empty()) {
    const std::wstring bypass = bypass_from_environment();
    return Handle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(), bypass.c_str(), 0));
  }
  // The system's proxy configuration; older systems know only the default one.
  if (HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0))
    return Handle(session);
  return Handle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0));
}

// Runs the GET, handing each piece of the body to `sink`.
void perform(std::string_view url, const std::function<void(std::string_view)>& sink) {
  const std::wstring address = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the address string
  // instead of copying. The parts are therefore not null-terminated, must be read with their
  // lengths, and are valid only while address lives.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(address.c_str(), 0, 0, &parts)) fail(url, "not a web address");
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) fail(url, "not a web address");
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The extra info starts at the question mark, so "/a" and "?b=1" join to "/a?b=1".
  target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.empty()) target = L"/";

  const Handle session = open_session(secure);
  if (!session) fail(url, "the web client could not start");
  const int connect_ms = static_cast<int>(std::chrono::milliseconds(CONNECT_TIMEOUT).count());
  const int stall_ms = static_cast<int>(std::chrono::milliseconds(STALL_TIME).count());
  // The four limits are for resolving, connecting, sending and receiving. They bound single steps,
  // not the whole transfer, so a large download may run long as long as data keeps coming. Set
  // them before the connection and request are made, since those handles take their settings from
  // the session.
  WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, stall_ms, stall_ms);
  DWORD redirects = MAX_REDIRECTS;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof(redirects));

  const Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) fail(url, "cannot connect");
  const Handle request(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) fail(url, "cannot make the request");
  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    fail(url, "cannot send the request");
  if (!WinHttpReceiveResponse(request.get(), nullptr)) fail(url, "no answer");

  DWORD status = 0;
  DWORD size = sizeof(status);
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    fail(url, "no status in the answer");
  // WinHTTP follows redirects itself, so this is normally the final answer's status. Checking it
  // before the read loop keeps an error page out of the sink.
  if (status < 200 || status > 299)
    throw WebError(fmt::format("cannot fetch {}: the server answered HTTP {}", mask_url_credentials(url), status));

  std::string buffer(1 << 16, '\0');
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read))
      fail(url, "the transfer broke off");
    if (read == 0) break;
    // The view points into the buffer that the next read overwrites, so a sink must use or copy
    // the piece before it returns.
    sink(std::string_view(buffer.data(), read));
  }
}

}  // namespace

std::string web_get(std::string_view url) {
  std::string body;
  perform(url, [&](std::string_view piece) { body.append(piece); });
  return body;
}

// The file is truncated before the request goes out, so a fetch that throws leaves it empty or
// partial. The observer sees a piece only after the stream has accepted it, and an exception from
// either ends the transfer.
void web_download(std::string_view url, const std::filesystem::path& file, const BodyObserver& observe) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::filesystem::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
  perform(url, [&](std::string_view piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) throw std::filesystem::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
    if (observe) observe(piece);
  });
  // Buffered bytes may fail only when they are flushed, and the stream's destructor would swallow
  // that error.
  out.flush();
  if (!out) throw std::filesystem::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
}

}  // namespace tavrin::install
