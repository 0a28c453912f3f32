// Listens on the address of its `--host` and `--port` arguments (any other
// argument is ignored) and accepts connections until it is ended: the stand-in
// of a stack server's interpreter in the Windows tests of the run tools, which
// cannot run the Python stand-ins. Without a port it only waits.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--host") host = argv[i + 1];
    if (option == "--port") port = std::atoi(argv[i + 1]);
  }
  if (port == 0) {
    std::printf("no port: waiting\n");
    std::fflush(stdout);
    Sleep(INFINITE);
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  std::printf("listening on %s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  for (;;) {
    const SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer != INVALID_SOCKET) closesocket(peer);
  }
}
