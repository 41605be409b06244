/*
 * Forwards bytes both ways between each client and a server on a loopback port, but only after
 * Release. One thread accepts clients and gives each its own pump thread, which waits on the
 * shared condition variable before it connects to the server. The mutex guards the client count
 * and the two flags, and each change to them is followed by a notification.
 */
#pragma once
// A loopback port that takes a program's connections and holds them, saying nothing, until
// the test lets them through to the real server: a database server that is slow to answer,
// with the moment of its answer chosen by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class THeldRelay {
public:
  explicit THeldRelay(int targetPort) : FTarget(targetPort) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free port, which getsockname reads back. If a step fails,
    // FPort stays 0.
    if (FListener >= 0 && ::bind(FListener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(FListener, 16) == 0 && ::getsockname(FListener, reinterpret_cast<sockaddr *>(&address), &length) == 0)
      FPort = ntohs(address.sin_port);
    // Started in the body, when all members exist: FPumps is declared after FAcceptor, so a thread
    // started in the initialiser list could use the vector before it was built.
    FAcceptor = std::thread([this] { Accept(); });
  }
  ~THeldRelay() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    // The acceptor is joined first because it is the thread that adds to FPumps; after that the
    // vector can no longer grow while it is walked.
    FAcceptor.join();
    for (std::thread &t : FPumps) t.join();
    if (FListener >= 0) ::close(FListener);
  }
  THeldRelay(const THeldRelay &) = delete;
  THeldRelay &operator=(const THeldRelay &) = delete;

  int Port() const { return FPort; }
  // True once a client has connected (and is held), within the bound.
  bool WaitForClient(int milliseconds) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FClients > 0; });
  }
  // Held connections and later ones go through to the server from now on.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FReleased = true;
    }
    FChanged.notify_all();
  }

private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    return address;
  }
  bool Stopping() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FStop;
  }
  void Accept() {
    while (!Stopping()) {
      pollfd p{FListener, POLLIN, 0};
      // The 100 ms limit brings the loop back to the stop flag even when no client comes.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(FListener, nullptr, nullptr);
      if (client < 0) continue;
      {
        std::lock_guard<std::mutex> lock(FMutex);
        ++FClients;
      }
      FChanged.notify_all();
      FPumps.emplace_back([this, client] { Pump(client); });
    }
  }
  void Pump(int client) {
    {
      std::unique_lock<std::mutex> lock(FMutex);
      FChanged.wait(lock, [this] { return FReleased || FStop; });
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(FTarget);
    if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
      char buffer[65536];
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      bool open = true;
      while (open && !Stopping()) {
        if (::poll(p, 2, 100) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
          // p[1 - i] is the opposite end: with i = 0, bytes read from the client go to the server.
          // End of stream, an error or a short send ends both directions. MSG_NOSIGNAL turns a
          // closed peer into an error return instead of a signal that would kill the test program.
          open = n > 0 && ::send(p[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    if (server >= 0) ::close(server);
    ::close(client);
  }

  int FTarget;
  int FListener = -1;
  int FPort = 0;
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FClients = 0;
  bool FReleased = false;
  bool FStop = false;
  std::thread FAcceptor;
  std::vector<std::thread> FPumps;
};
