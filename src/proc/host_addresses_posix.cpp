/*
 * Collects the IPv4 and IPv6 addresses of the interfaces by walking the linked list that
 * getifaddrs allocates.
 */
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "proc/host_addresses.h"

namespace tavrin::proc {

std::vector<boost::asio::ip::address> host_addresses() {
  namespace ip = boost::asio::ip;
  std::vector<ip::address> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  // Frees the list on return and also when growing the vector throws.
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(list, ::freeifaddrs);
  for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
    // An interface can have an entry with no address at all.
    if (item->ifa_addr == nullptr) continue;
    if (item->ifa_addr->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
      ip::address_v4::bytes_type bytes{};
      // Both sides hold the bytes in network order, so a plain copy keeps the address right.
      std::memcpy(bytes.data(), &v4->sin_addr, bytes.size());
      found.emplace_back(ip::address_v4(bytes));
    } else if (item->ifa_addr->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(item->ifa_addr);
      ip::address_v6::bytes_type bytes{};
      std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
      found.emplace_back(ip::address_v6(bytes));
    }
  }
  return found;
}

}  // namespace tavrin::proc
