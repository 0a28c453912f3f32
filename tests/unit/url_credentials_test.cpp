#include "core/url_credentials.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(MaskUrlCredentials, MasksPasswordsAndLoneTokensOfEveryUrl) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:t0ken@example.org/r.git", "https://user:***@example.org/r.git"},
      {"https://ghp_secret@example.org/r.git", "https://***@example.org/r.git"},
      {"http://u:p@h:8080/x", "http://u:***@h:8080/x"},
      {"fatal: repository 'https://u:pw@h/r/' not found", "fatal: repository 'https://u:***@h/r/' not found"},
      {"a https://a:b@h/ and https://c:d@i/", "a https://a:***@h/ and https://c:***@i/"},
      {"ssh://git@example.org/r.git", "ssh://git@example.org/r.git"},
      {"git@example.org:r.git", "git@example.org:r.git"},
      {"file:///srv/repos/onec.git", "file:///srv/repos/onec.git"},
      {"https://example.org/a@b", "https://example.org/a@b"},
  };
  for (const auto& [text, masked] : cases) EXPECT_EQ(mask_url_credentials(text), masked) << text;
}

}  // namespace
}  // namespace tavrin
