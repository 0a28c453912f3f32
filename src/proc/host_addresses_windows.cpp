// The interface addresses on Windows, from GetAdaptersAddresses: the list
// comes in a buffer whose size the first call tells (and which may grow
// between the calls when an adapter comes up).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "proc/host_addresses.h"

namespace tavrin::proc {

// Asks for both address families at once, then walks two nested lists: the adapters, and the
// unicast addresses of each. The nodes and the socket addresses lie inside the buffer, so it must
// stay alive and keep its size during the walk.
std::vector<boost::asio::ip::address> host_addresses() {
  namespace ip = boost::asio::ip;
  std::vector<ip::address> found;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starts as an overflow so that the loop makes its first call.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // A buffer that is too small makes the call write the needed size into size, and the next round
  // grows to it. Four rounds bound the retries.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Running out of rounds ends here too, with an empty list.
  if (result != NO_ERROR) return found;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr) continue;
      if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        ip::address_v4::bytes_type bytes{};
        std::memcpy(bytes.data(), &v4->sin_addr, bytes.size());
        found.emplace_back(ip::address_v4(bytes));
      } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ip::address_v6::bytes_type bytes{};
        std::memcpy(bytes.data(), &v6->sin6_addr, bytes.size());
        found.emplace_back(ip::address_v6(bytes));
      }
    }
  }
  return found;
}

}  // namespace tavrin::proc
