#pragma once
// A loopback FTP server at the far end of a slow line: it takes an upload and reads its
// data a few bytes a second, then confirms the transfer. Enough of the protocol for curl's
// upload (login, folders, EPSV, STOR); bounded: every wait ends with the server.
#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TSlowFtpServer {
public:
  // readLimit: bytes after which it reads no more (0: the whole upload); refuseRename: RNTO
  // is refused.
  explicit TSlowFtpServer(int bytesPerSecond, int readLimit = 0, bool refuseRename = false)
      : FRate(bytesPerSecond), FReadLimit(readLimit), FRefuseRename(refuseRename) {
    FListen = Listen(0, &FPort);
    if (FListen >= 0) FThread = std::thread([this] { Serve(); });
  }
  ~TSlowFtpServer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    for (std::thread &session : FSessions) session.join();
    if (FListen >= 0) ::close(FListen);
  }
  TSlowFtpServer(const TSlowFtpServer &) = delete;
  TSlowFtpServer &operator=(const TSlowFtpServer &) = delete;

  int Port() const { return FPort; }
  // The names the client renamed the file from and to (RNFR, RNTO), as sent.
  std::string Renamed() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FRenamed;
  }
  // The bytes of the upload received so far.
  QByteArray Received() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FReceived;
  }

private:
  static int Listen(int receiveBuffer, int *port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // A small window: the client cannot hand over much more than the line has carried.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
      ::close(fd);
      return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
  }
  // Waits up to 100 ms for fd to be readable; false once the server stops.
  bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!FStop)
      if (::poll(&p, 1, 100) > 0) return true;
    return false;
  }
  static void Say(int fd, const std::string &line) {
    const std::string out = line + "\r\n";
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }
  bool ReadLine(int fd, std::string *line) {
    line->clear();
    char c = 0;
    while (Readable(fd) && ::recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') return true;
      if (c != '\r') *line += c;
    }
    return false;
  }
  // Every client connection in a session of its own: curl may come back and look at the
  // file while the first upload is still being read.
  void Serve() {
    while (Readable(FListen)) {
      const int control = ::accept(FListen, nullptr, nullptr);
      if (control >= 0) FSessions.emplace_back([this, control] { Session(control); });
    }
  }
  void Session(int control) {
    int passive = -1;
    Say(control, "220 lent");
    std::string line;
    while (ReadLine(control, &line)) {
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "USER") Say(control, "331 mot de passe");
      else if (verb == "PASS") Say(control, "230 connecté");
      else if (verb == "PWD") Say(control, "257 \"/\"");
      else if (verb == "CWD" || verb == "MKD") Say(control, "250 ok");
      else if (verb == "TYPE") Say(control, "200 ok");
      else if (verb == "SIZE") Say(control, "213 " + std::to_string(Received().size()));
      else if (verb == "MDTM") Say(control, "213 20240513120000");
      else if (verb == "REST") Say(control, "350 ok");
      else if (verb == "RNFR" || verb == "RNTO") {
        {
          std::lock_guard<std::mutex> lock(FMutex);
          FRenamed += (FRenamed.empty() ? "" : " ") + line;
        }
        Say(control, verb == "RNFR" ? "350 ok" : FRefuseRename ? "553 refusé" : "250 ok");
      }
      else if (verb == "EPSV") {
        int port = 0;
        passive = Listen(2048, &port);
        Say(control, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
      } else if (verb == "STOR" && passive >= 0) {
        Say(control, "150 go");
        if (!Readable(passive)) break;
        const int data = ::accept(passive, nullptr, nullptr);
        // A few bytes every tenth of a second, until the client has closed its side.
        std::string chunk(std::max(1, FRate / 10), '\0');
        for (;;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (FStop) break;
          if (FReadLimit > 0 && Received().size() >= FReadLimit) continue;
          if (!Readable(data)) break;
          const ssize_t n = ::recv(data, chunk.data(), chunk.size(), 0);
          if (n <= 0) break;
          std::lock_guard<std::mutex> lock(FMutex);
          FReceived.append(chunk.data(), n);
        }
        ::close(data);
        Say(control, "226 reçu");
      } else if (verb == "QUIT") {
        Say(control, "221 au revoir");
        break;
      } else Say(control, "502 non");
    }
    if (passive >= 0) ::close(passive);
    ::close(control);
  }

  int FRate;
  int FReadLimit;
  bool FRefuseRename;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  mutable std::mutex FMutex;
  QByteArray FReceived;
  std::string FRenamed;
  std::thread FThread;
  std::vector<std::thread> FSessions;  // only the accepting thread adds to it
};
