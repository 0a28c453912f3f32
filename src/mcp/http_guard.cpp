/*
 * Keeps an HTTP listener within bounds under load. AcceptBackoff spaces out accepts when the
 * system runs short, LogThrottle limits repeated log lines by key, and UnadmittedPeers caps a
 * count kept for each peer. header_for_log shortens header values and masks control characters for
 * logging.
 */
#include "mcp/http_guard.h"

#include <algorithm>
#include <utility>

#include <boost/asio/error.hpp>
#include <fmt/format.h>

namespace tavrin::mcp {

bool out_of_resources(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  return ec == error::no_descriptors || ec == error::no_buffer_space || ec == error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::too_many_files_open;
}

// Returns the current delay and doubles the next one up to kLongest. Other failures return zero
// and leave the progression untouched.
std::chrono::milliseconds AcceptBackoff::after_failure(const boost::system::error_code& ec) {
  if (!out_of_resources(ec)) return std::chrono::milliseconds(0);
  const auto delay = next_;
  next_ = std::min(next_ * 2, kLongest);
  return delay;
}

// nullopt means drop the line; a number means write it and tells how many were held back. With a
// 60-second period, calls at 0, 10, 20 and 60 seconds give 0, nullopt, nullopt and 2. Held calls
// do not move last, so a steady stream still gets a line each period.
std::optional<std::size_t> LogThrottle::pass(const std::string& key, GuardClock::time_point now) {
  if (entries_.size() >= kRemembered)
    std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.last >= period_; });
  const auto found = entries_.find(key);
  if (found == entries_.end()) {
    // Still full of keys seen within the period: a flood from many addresses.
    // Their lines are dropped rather than the memory grown.
    if (entries_.size() >= kRemembered) return std::nullopt;
    entries_.emplace(key, Entry{now, 0});
    return std::size_t{0};
  }
  auto& entry = found->second;
  if (now - entry.last < period_) {
    ++entry.held;
    return std::nullopt;
  }
  entry.last = now;
  return std::exchange(entry.held, 0);
}

bool UnadmittedPeers::try_add(const std::string& peer) {
  auto& count = counts_[peer];
  if (count >= per_peer_) {
    // With a limit of zero, the lookup above has just created this entry; erasing it keeps refused
    // peers from filling the map.
    if (count == 0) counts_.erase(peer);
    return false;
  }
  ++count;
  return true;
}

// Call once for each try_add that returned true. Entries that reach zero are erased, so the map
// holds only peers still counted.
void UnadmittedPeers::remove(const std::string& peer) {
  const auto found = counts_.find(peer);
  if (found == counts_.end()) return;
  if (--found->second == 0) counts_.erase(found);
}

std::size_t UnadmittedPeers::count(const std::string& peer) const {
  const auto found = counts_.find(peer);
  return found == counts_.end() ? 0 : found->second;
}

// With limit 4, "abcé" has 5 bytes and the cut falls inside é; it moves back to 3 and gives
// "abc... (5 bytes)". The suffix comes on top of the limit.
std::string header_for_log(std::string_view value, std::size_t limit) {
  std::size_t cut = std::min(value.size(), limit);
  // Back to the start of a UTF-8 character.
  if (cut < value.size())
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) --cut;
  std::string shown(value.substr(0, cut));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (cut < value.size()) shown += fmt::format("... ({} bytes)", value.size());
  return shown;
}

}  // namespace tavrin::mcp
