// The TCP probe on Windows: a non-blocking Winsock connect bounded by the
// caller's timeout. Winsock is started once for the program and never
// stopped (other threads may be probing at any time).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cmath>

#include "proc/process.h"

namespace tavrin::proc {
namespace {

// The static is initialized once even when several threads arrive together. A failed start is
// remembered as well, so later probes return false without another try.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

// Owns one TCP socket and closes it on every return path of the probe. Winsock must be started
// before one is made.
class Socket {
 public:
  Socket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (valid()) closesocket(socket_);
  }
  bool valid() const { return socket_ != INVALID_SOCKET; }
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

std::optional<sockaddr_in> ipv4_address(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  // Only the first address found is used. It is copied out because freeaddrinfo releases the list
  // it lies in.
  sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

}  // namespace

// Starts a connect, waits for its outcome with select, then asks the socket for the result. Names
// with no IPv4 address give false.
bool port_listening(int port, const std::string& host, std::chrono::duration<double> timeout) {
  if (port <= 0 || port > 65535 || !winsock_ready()) return false;
  const auto address = ipv4_address(host, port);
  if (!address) return false;
  const Socket socket;
  if (!socket.valid()) return false;
  u_long non_blocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &non_blocking) != 0) return false;
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0)
    return true;
  // This code means the connect is under way; any other is a real failure.
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;

  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket.get(), &writable);
  // Windows reports a failed connect in the exception set, so without it a refusal would wait out
  // the whole timeout.
  FD_SET(socket.get(), &failed);
  const double seconds = std::max(timeout.count(), 0.0);
  // A timeout of 1.5 seconds becomes 1 second and 500000 microseconds; a negative one becomes a
  // single check without waiting.
  timeval limit{};
  limit.tv_sec = static_cast<long>(seconds);
  limit.tv_usec = static_cast<long>(std::fmod(seconds, 1.0) * 1e6);
  if (select(0, nullptr, &writable, &failed, &limit) <= 0) return false;
  if (!FD_ISSET(socket.get(), &writable)) return false;
  // The socket keeps the outcome of the connect, and zero means it was accepted.
  int error = 0;
  int length = sizeof error;
  if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
    return false;
  return error == 0;
}

}  // namespace tavrin::proc
