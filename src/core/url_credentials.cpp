#include "core/url_credentials.h"

#include <regex>

namespace tavrin {

std::string mask_url_credentials(std::string_view text) {
  // scheme://user:password@ and http(s)://token@ (no "/" or blank inside).
  static const std::regex credentials(R"(([A-Za-z][A-Za-z0-9+.\-]*://)([^/@\s:]*)(:[^/@\s]*)?@)");
  std::string masked;
  auto last = text.begin();
  for (std::cregex_iterator it(text.begin(), text.end(), credentials), end; it != end; ++it) {
    const auto& match = *it;
    masked.append(last, match[0].first);
    const std::string scheme = match[1].str();
    const bool web = scheme == "http://" || scheme == "https://";
    if (match[3].matched)
      masked += scheme + match[2].str() + ":***@";
    else if (web && match[2].length() > 0)
      masked += scheme + "***@";
    else
      masked += match[0].str();
    last = match[0].second;
  }
  masked.append(last, text.end());
  return masked;
}

}  // namespace tavrin
