#include "stack/direct_access.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/text.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tavrin::stack::direct_access {
namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;

// An address of TEST-NET-1.
const ip::address kStranger = ip::make_address("192.0.2.7");

class DirectAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.unset(std::string(kTokenVariable)); }

  std::string file_text() const {
    std::ifstream in(layout_.http_token(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  test_support::ScopedEnv env_;
  test_support::TempDir temp_{"tavrin-direct"};
  Layout layout_{temp_.path() / "stack"};
};

TEST(DirectAccess, WhatCountsAsBeyondThisHost) {
  const struct {
    const char* host;
    bool beyond;
  } cases[] = {
      {"127.0.0.1", false}, {"127.0.0.2", false}, {"localhost", false}, {"::1", false},
      {"[::1]", false},     {" 127.0.0.1 ", false}, {"0.0.0.0", true},  {"::", true},
      {"10.231.0.1", true}, {"host.lan", true},     {"fe80::1", true},
  };
  for (const auto& [host, beyond] : cases) EXPECT_EQ(beyond_this_host(host), beyond) << host;
}

TEST(DirectAccess, BearerCredentialTakesOnlyTheBearerScheme) {
  const struct {
    const char* header;
    const char* credential;
  } cases[] = {
      {"Bearer abc", "abc"},   {"bearer abc", "abc"}, {"BEARER   abc  ", "abc"}, {"Basic abc", ""},
      {"Bearer", ""},          {"Bearer ", ""},       {"", ""},                  {"abc", ""},
      {"Bearerabc", ""},       {"\tBearer\tx", "x"},
  };
  for (const auto& [header, credential] : cases) EXPECT_EQ(bearer_credential(header), credential) << header;
}

TEST_F(DirectAccessTest, TheFirstTokenIsMadeOnceAndKeptUntilRotated) {
  EXPECT_FALSE(current_token(layout_));
  const auto first = ensure_token(layout_);
  EXPECT_TRUE(first.created);
  EXPECT_EQ(first.token.origin, TokenOrigin::file);
  // 32 bytes of URL-safe base64 without padding.
  EXPECT_EQ(first.token.value.size(), 43u);
  const auto decoded = base64_decode(first.token.value, Base64Alphabet::url_safe, false);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  EXPECT_EQ(decoded.bytes.size(), 32u);
  EXPECT_EQ(file_text(), first.token.value + "\n");

  const auto again = ensure_token(layout_);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.token.value, first.token.value);

  const std::string rotated = rotate_token(layout_);
  EXPECT_NE(rotated, first.token.value);
  EXPECT_EQ(current_token(layout_)->value, rotated);
}

TEST_F(DirectAccessTest, TheEnvironmentWinsAndABlankFileHoldsNoToken) {
  fs::create_directories(layout_.etc_dir());
  std::ofstream(layout_.http_token()) << "  \n";
  EXPECT_FALSE(current_token(layout_));

  std::ofstream(layout_.http_token()) << "  operator-chosen-token \r\n";
  EXPECT_EQ(current_token(layout_)->value, "operator-chosen-token");

  env_.set(std::string(kTokenVariable), " from-the-environment ");
  const auto token = current_token(layout_);
  EXPECT_EQ(token->value, "from-the-environment");
  EXPECT_EQ(token->origin, TokenOrigin::environment);
  EXPECT_FALSE(ensure_token(layout_).created);
}

TEST_F(DirectAccessTest, ATokenThatCannotBeKeptIsAFailureNotAnEmptyToken) {
  // A directory where the file belongs can be neither read nor replaced.
  fs::create_directories(layout_.http_token());
  EXPECT_THROW(current_token(layout_), fs::filesystem_error);
  EXPECT_THROW(ensure_token(layout_), fs::filesystem_error);
  EXPECT_THROW(rotate_token(layout_), fs::filesystem_error);
}

TEST_F(DirectAccessTest, TheGateLetsAPeerInOnlyWithTheTokenInForce) {
  Gate gate(layout_);
  // No token anywhere yet: nobody passes, whatever it offers or claims to be.
  EXPECT_FALSE(gate.admit(kStranger, "Bearer anything"));
  EXPECT_FALSE(gate.admit(ip::make_address("127.0.0.1"), ""));

  const std::string token = ensure_token(layout_).token.value;
  const struct {
    std::string header;
    bool admitted;
  } cases[] = {
      {"", false},
      {"Bearer " + token, true},
      {"bearer " + token, true},
      {"Bearer " + token.substr(1), false},
      {"Bearer " + token + "x", false},
      {"Basic " + token, false},
      {token, false},
  };
  for (const auto& [header, admitted] : cases) EXPECT_EQ(gate.admit(kStranger, header), admitted) << header;
  // Where the peer says it comes from changes nothing: where a connection
  // arrived is the HTTP layer's to tell.
  EXPECT_FALSE(gate.admit(ip::make_address("::1"), "Bearer wrong"));

  // A rotation takes effect at the next request, without a new gate.
  const std::string rotated = rotate_token(layout_);
  EXPECT_FALSE(gate.admit(kStranger, "Bearer " + token));
  EXPECT_TRUE(gate.admit(kStranger, "Bearer " + rotated));

  // The environment's token replaces the file's for the gate too.
  const std::string handed = "env-token-0123456789-0123456789ab";
  env_.set(std::string(kTokenVariable), handed);
  EXPECT_FALSE(gate.admit(kStranger, "Bearer " + rotated));
  EXPECT_TRUE(gate.admit(kStranger, "Bearer " + handed));
}

TEST_F(DirectAccessTest, ATokenShorterThan32CharactersIsRefusedAndAdmitsNobody) {
  Gate gate(layout_);
  const struct {
    std::string value;
    bool usable;
  } cases[] = {{" a ", false}, {std::string(31, 'k'), false}, {std::string(32, 'k'), true}};
  for (const auto& [value, usable] : cases) {
    env_.set(std::string(kTokenVariable), value);
    const auto token = current_token(layout_);
    ASSERT_TRUE(token);
    const auto problem = token_problem(*token, layout_);
    EXPECT_EQ(!problem, usable) << value;
    EXPECT_EQ(gate.admit(kStranger, "Bearer " + std::string(trim(value))), usable) << value;
    if (problem) {
      EXPECT_NE(problem->find("fewer than the 32 needed"), std::string::npos) << *problem;
      EXPECT_NE(problem->find("access --rotate-token"), std::string::npos) << *problem;
      EXPECT_NE(problem->find(std::string(kTokenVariable)), std::string::npos) << *problem;
    }
  }
  env_.unset(std::string(kTokenVariable));
  fs::create_directories(layout_.etc_dir());
  std::ofstream(layout_.http_token()) << std::string(31, 'f') << "\n";
  const auto problem = token_problem(*current_token(layout_), layout_);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("http.token"), std::string::npos) << *problem;
  EXPECT_FALSE(token_problem({new_token(), TokenOrigin::file}, layout_));
}

}  // namespace
}  // namespace tavrin::stack::direct_access
