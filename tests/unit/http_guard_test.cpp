#include "mcp/http_guard.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

namespace tavrin::mcp {
namespace {

using std::chrono::milliseconds;

TEST(HttpGuard, AcceptBacksOffOnlyWhenOutOfResourcesDoublingToOneSecond) {
  AcceptBackoff backoff;
  const boost::system::error_code emfile = boost::asio::error::no_descriptors;
  const boost::system::error_code enfile = make_error_code(boost::system::errc::too_many_files_open_in_system);
  const boost::system::error_code aborted = boost::asio::error::connection_aborted;

  EXPECT_EQ(backoff.after_failure(aborted), milliseconds(0));
  const milliseconds expected[] = {milliseconds(100), milliseconds(200), milliseconds(400), milliseconds(800),
                                   milliseconds(1000), milliseconds(1000)};
  for (const auto delay : expected) EXPECT_EQ(backoff.after_failure(emfile), delay);
  EXPECT_EQ(backoff.after_failure(enfile), milliseconds(1000));
  backoff.after_success();
  EXPECT_EQ(backoff.after_failure(enfile), milliseconds(100));
  EXPECT_TRUE(out_of_resources(boost::asio::error::no_buffer_space));
  EXPECT_FALSE(out_of_resources(boost::asio::error::connection_reset));
}

TEST(HttpGuard, ThrottleLetsOneLinePerPeerAndSecondThroughAndCountsTheRest) {
  LogThrottle throttle;
  const auto start = GuardClock::now();
  EXPECT_EQ(throttle.pass("192.0.2.1", start), 0u);
  for (int i = 0; i < 500; ++i) EXPECT_FALSE(throttle.pass("192.0.2.1", start + milliseconds(i)));
  // Another peer is not held back by the first one's flood.
  EXPECT_EQ(throttle.pass("192.0.2.2", start + milliseconds(10)), 0u);
  EXPECT_EQ(throttle.pass("192.0.2.1", start + milliseconds(1000)), 500u);
  EXPECT_FALSE(throttle.pass("192.0.2.1", start + milliseconds(1500)));
  EXPECT_EQ(throttle.pass("192.0.2.1", start + milliseconds(2000)), 1u);
}

TEST(HttpGuard, ThrottleForgetsOldPeersAndDropsAFloodOfNewOnes) {
  LogThrottle throttle;
  const auto start = GuardClock::now();
  for (std::size_t i = 0; i < LogThrottle::kRemembered; ++i)
    EXPECT_TRUE(throttle.pass("peer" + std::to_string(i), start));
  // Full of peers of this second: a new one's line is dropped, not remembered.
  EXPECT_FALSE(throttle.pass("newcomer", start + milliseconds(1)));
  // A second later the old ones are forgotten and room is made.
  EXPECT_EQ(throttle.pass("newcomer", start + milliseconds(1001)), 0u);
}

TEST(HttpGuard, APeerHoldsItsShareOfUnadmittedConnectionsAndNoMore) {
  UnadmittedPeers peers(2);
  EXPECT_TRUE(peers.try_add("192.0.2.1"));
  EXPECT_TRUE(peers.try_add("192.0.2.1"));
  EXPECT_FALSE(peers.try_add("192.0.2.1"));
  EXPECT_TRUE(peers.try_add("192.0.2.2"));
  EXPECT_EQ(peers.count("192.0.2.1"), 2u);
  peers.remove("192.0.2.1");
  EXPECT_TRUE(peers.try_add("192.0.2.1"));
  peers.remove("192.0.2.2");
  peers.remove("192.0.2.2");  // more removals than additions change nothing
  EXPECT_EQ(peers.count("192.0.2.2"), 0u);
}

TEST(HttpGuard, AHeaderValueInTheLogIsCutAndHasNoControlCharacters) {
  EXPECT_EQ(header_for_log("http://localhost:8772"), "http://localhost:8772");
  const std::string cut = header_for_log(std::string(60000, 'a'));
  EXPECT_EQ(cut.substr(0, 200), std::string(200, 'a'));
  EXPECT_EQ(cut.substr(200), "... (60000 bytes)");
  EXPECT_EQ(header_for_log("a\x1b[31mb\tc"), "a?[31mb?c");
  // Two-byte characters: the cut does not split one.
  const std::string cyrillic = "\xd0\xb6" "\xd0\xb6" "\xd0\xb6";
  EXPECT_EQ(header_for_log(cyrillic, 3), "\xd0\xb6... (6 bytes)");
}

}  // namespace
}  // namespace tavrin::mcp
