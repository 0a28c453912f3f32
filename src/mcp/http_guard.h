// The HTTP edge's defences against exhaustion, as decisions without sockets
// so that they are the same on every system and testable on their own: the
// accept back-off when the process runs out of descriptors, logs that a
// peer can cause at most once a second per peer, the cap on a peer's
// connections before it has shown a credential, and header values cut down
// before they reach the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace tavrin::mcp {

using GuardClock = std::chrono::steady_clock;

// Whether a failed accept means the process or the system is out of
// descriptors or buffers (EMFILE, ENFILE, ENOBUFS, ENOMEM; WSAEMFILE,
// WSAENOBUFS): retrying at once would fail again at once.
bool out_of_resources(const boost::system::error_code& ec);

// How long to stop accepting after a failed accept: nothing for a failure of
// one connection (the next accept may well succeed), for running out of
// resources 100 ms, doubling on every further failure up to one second, and
// from the start again after an accept succeeded. The other connections go
// on meanwhile.
class AcceptBackoff {
 public:
  static constexpr std::chrono::milliseconds kFirst{100};
  static constexpr std::chrono::milliseconds kLongest{1000};

  std::chrono::milliseconds after_failure(const boost::system::error_code& ec);
  void after_success() { next_ = kFirst; }

 private:
  std::chrono::milliseconds next_ = kFirst;
};

// Lets one line per key (a peer's address) through per period and counts the
// ones held back, so the line that passes can say how many there were. A
// flood from many keys cannot grow it without bound: past `kRemembered` keys
// those whose period is over are forgotten.
class LogThrottle {
 public:
  static constexpr std::size_t kRemembered = 1024;

  explicit LogThrottle(std::chrono::milliseconds period = std::chrono::seconds(1)) : period_(period) {}

  // Nothing when the line is to be held back; otherwise how many lines of
  // this key were held back since the last one that passed.
  std::optional<std::size_t> pass(const std::string& key, GuardClock::time_point now = GuardClock::now());

 private:
  struct Entry {
    GuardClock::time_point last;
    std::size_t held = 0;
  };
  std::chrono::milliseconds period_;
  std::map<std::string, Entry> entries_;
};

// How many connections of each peer address have not yet shown a credential.
// A connection is counted from its accept until it is admitted or closed.
class UnadmittedPeers {
 public:
  explicit UnadmittedPeers(std::size_t per_peer) : per_peer_(per_peer) {}

  // Counts a new connection of the peer; false (and not counted) when the
  // peer already holds its share.
  bool try_add(const std::string& peer);
  void remove(const std::string& peer);
  std::size_t count(const std::string& peer) const;

 private:
  std::size_t per_peer_;
  std::map<std::string, std::size_t> counts_;
};

// A header value fit for a log line: at most `limit` bytes (cut at a
// character boundary, "..." and the full length added), control characters
// shown as "?".
inline constexpr std::size_t kLoggedHeaderLimit = 200;
std::string header_for_log(std::string_view value, std::size_t limit = kLoggedHeaderLimit);

}  // namespace tavrin::mcp
