#include "install/web.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/paths.h"
#include "core/url_credentials.h"

namespace tavrin::install {
namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// libcurl's global state is set up once, before the first handle, from one thread.
void initialise_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t append_to_string(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

struct FileTarget {
  std::FILE* file;
  const BodyObserver& observe;
};

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* target) {
  auto& to = *static_cast<FileTarget*>(target);
  const std::size_t written = std::fwrite(data, size, count, to.file) * size;
  if (to.observe && written > 0) to.observe(std::string_view(data, written));
  return written;
}

// Runs the GET with the body going to `write` / `target`.
void perform(std::string_view url, curl_write_callback write, void* target) {
  initialise_once();
  const Curl handle(curl_easy_init());
  if (!handle) throw WebError(fmt::format("cannot fetch {}: the web client could not start", mask_url_credentials(url)));
  const std::string address(url);
  char error[CURL_ERROR_SIZE] = {};
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, USER_AGENT.data());  // a literal: terminated
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  // Only web addresses, also after a redirect: never file:// or anything else.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(CONNECT_TIMEOUT.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, STALL_BYTES);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(STALL_TIME.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, target);

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    const std::string why = error[0] ? error : curl_easy_strerror(code);
    // No answer at all: the host (or the proxy on the way) is not there for
    // this machine, which is what the operator must check first.
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
        code == CURLE_OPERATION_TIMEDOUT)
      throw WebError(fmt::format("the host cannot be reached: tried {} ({})", mask_url_credentials(url), why));
    throw WebError(fmt::format("cannot fetch {}: {}", mask_url_credentials(url), why));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299)
    throw WebError(fmt::format("cannot fetch {}: the server answered HTTP {}", mask_url_credentials(url), status));
}

}  // namespace

std::string web_get(std::string_view url) {
  std::string body;
  perform(url, append_to_string, &body);
  return body;
}

void web_download(std::string_view url, const std::filesystem::path& file, const BodyObserver& observe) {
  const std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.c_str(), "wb"));
  if (!out) throw std::filesystem::filesystem_error("cannot write", file, std::error_code(errno, std::generic_category()));
  FileTarget target{out.get(), observe};
  perform(url, write_to_file, &target);
  if (std::fflush(out.get()) != 0)
    throw std::filesystem::filesystem_error("cannot write", file, std::error_code(errno, std::generic_category()));
}

}  // namespace tavrin::install
