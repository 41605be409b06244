#pragma once
// A loopback port where a listener takes connections and never says a word: an upload
// server that hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

class TSilentServer {
public:
  TSilentServer() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(FSocket, 64) == 0 && ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
      FPort = ntohs(address.sin_port);
  }
  ~TSilentServer() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TSilentServer(const TSilentServer &) = delete;
  TSilentServer &operator=(const TSilentServer &) = delete;
  int Port() const { return FPort; }
  // True once a client's connection waits on the port (taken by no one), within timeoutMs.
  bool WaitForClient(int timeoutMs) const {
    pollfd wanted{FSocket, POLLIN, 0};
    return ::poll(&wanted, 1, timeoutMs) == 1;
  }
  // Takes the connections that wait on the port and tells how many there were.
  int TakeClients() {
    int count = 0;
    pollfd wanted{FSocket, POLLIN, 0};
    while (::poll(&wanted, 1, 0) == 1) {
      const int client = ::accept(FSocket, nullptr, nullptr);
      if (client < 0) break;
      ::close(client);
      ++count;
    }
    return count;
  }

private:
  int FSocket = -1;
  int FPort = 0;
};
