#include "secrets/fernet.h"

#include <string>

#include <gtest/gtest.h>

#include "core/errors.h"

namespace tavrin {
namespace {

// The published Fernet format's own example: key, time, IV and message fixed.
constexpr std::string_view kVectorKey = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr std::string_view kVectorToken =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";
constexpr std::uint64_t kVectorTime = 499162800;  // 1985-10-26T01:20:00-07:00

Fernet::Iv counting_iv() {
  Fernet::Iv iv{};
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<unsigned char>(i);
  return iv;
}

TEST(FernetTest, MatchesThePublishedExampleBothWays) {
  const Fernet fernet(kVectorKey);
  EXPECT_EQ(fernet.encrypt("hello", kVectorTime, counting_iv()), kVectorToken);
  EXPECT_EQ(fernet.decrypt(kVectorToken), "hello");
}

TEST(FernetTest, EachTokenHasAFreshIvAndRoundTrips) {
  const Fernet fernet(Fernet::generate_key());
  for (const std::string& text : {std::string(), std::string("x"), std::string(16, 'a'), std::string(1000, '\0'),
                                 std::string("Пароль: пароль")}) {
    const std::string first = fernet.encrypt(text);
    const std::string second = fernet.encrypt(text);
    EXPECT_NE(first, second);
    EXPECT_EQ(fernet.decrypt(first), text);
    EXPECT_EQ(fernet.decrypt(second), text);
  }
}

TEST(FernetTest, RejectsAlteredTruncatedAndForeignTokens) {
  const Fernet fernet(Fernet::generate_key());
  const std::string token = fernet.encrypt(R"({"version": 1, "profiles": {}})");

  std::string altered = token;
  altered[token.size() / 2] = altered[token.size() / 2] == 'A' ? 'B' : 'A';
  std::string wrong_version = token;
  wrong_version[0] = 'h';  // the first byte is no longer 0x80

  const struct {
    const char* what;
    std::string token;
  } cases[] = {
      {"one character changed", altered},
      {"wrong version byte", wrong_version},
      {"cut short", token.substr(0, token.size() - 8)},
      {"cut to the header", token.substr(0, 30)},
      {"empty", ""},
      {"not base64", token.substr(0, 20) + "!" + token.substr(21)},
      {"another key", Fernet(Fernet::generate_key()).encrypt("x")},
  };
  for (const auto& c : cases) EXPECT_FALSE(fernet.decrypt(c.token).has_value()) << c.what;
}

TEST(FernetTest, RejectsKeysThatAreNot32BytesOfUrlSafeBase64) {
  const std::string good = Fernet::generate_key();
  ASSERT_EQ(good.size(), 44u);
  EXPECT_NO_THROW(Fernet{good});

  std::string standard_alphabet = "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=";
  for (const std::string& key : {std::string(), std::string("short"), good.substr(0, 40), good + "AAAA",
                                standard_alphabet, std::string(44, '*')})
    EXPECT_THROW(Fernet{key}, ValueError) << key;
}

TEST(FernetTest, Base64UrlRoundTripsEveryLength) {
  std::string bytes;
  for (int length = 0; length < 70; ++length) {
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(base64url_decode(text), bytes);
    bytes += static_cast<char>(0xF8 + length % 8);  // bytes that encode to "-" and "_"
  }
}

}  // namespace
}  // namespace tavrin
