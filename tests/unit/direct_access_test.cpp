#include "stack/direct_access.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "proc/host_addresses.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace tavrin::stack::direct_access {
namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;

// An address of TEST-NET-1: never one of this host's own.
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

TEST(DirectAccess, ThisHostIsLoopbackOrOneOfItsOwnAddresses) {
  EXPECT_TRUE(proc::is_this_host(ip::make_address("127.0.0.1")));
  EXPECT_TRUE(proc::is_this_host(ip::make_address("127.9.9.9")));
  EXPECT_TRUE(proc::is_this_host(ip::make_address("::1")));
  EXPECT_TRUE(proc::is_this_host(ip::make_address("::ffff:127.0.0.1")));
  EXPECT_FALSE(proc::is_this_host(ip::make_address("0.0.0.0")));
  EXPECT_FALSE(proc::is_this_host(ip::make_address("::")));
  EXPECT_FALSE(proc::is_this_host(kStranger));
  for (const auto& own : proc::host_addresses()) EXPECT_TRUE(proc::is_this_host(own)) << own.to_string();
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

TEST_F(DirectAccessTest, TheGateLetsThisHostInAndStrangersOnlyWithTheTokenInForce) {
  Gate gate(layout_);
  // No token anywhere yet: this host still passes, nobody else does.
  EXPECT_TRUE(gate.admit(ip::make_address("127.0.0.1"), ""));
  EXPECT_FALSE(gate.admit(kStranger, "Bearer anything"));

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
  EXPECT_TRUE(gate.admit(ip::make_address("::1"), "Bearer wrong"));

  // A rotation takes effect at the next request, without a new gate.
  const std::string rotated = rotate_token(layout_);
  EXPECT_FALSE(gate.admit(kStranger, "Bearer " + token));
  EXPECT_TRUE(gate.admit(kStranger, "Bearer " + rotated));

  // The environment's token replaces the file's for the gate too.
  env_.set(std::string(kTokenVariable), "env-token-0123456789");
  EXPECT_FALSE(gate.admit(kStranger, "Bearer " + rotated));
  EXPECT_TRUE(gate.admit(kStranger, "Bearer env-token-0123456789"));
}

}  // namespace
}  // namespace tavrin::stack::direct_access
