#include "app/QuitOnSignal.h"

#include "system/StopRequest.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int GSignalPipe[2] = {-1, -1};
std::function<void()> GStopHandler;

void OnSignal(int) {
  // Only async-signal-safe work here: the flag that the running step looks at, and a wake
  // of the event loop through the pipe.
  RequestStop();
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(GSignalPipe[1], &c, 1);
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}
} // namespace

void HoldTerminationSignals() {
  const sigset_t set = TerminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SetStopHandler(std::function<void()> handler) { GStopHandler = std::move(handler); }

void QuitOnTerminationSignals(QObject *parent) {
  if (GSignalPipe[0] >= 0) return;
  const sigset_t held = TerminationSignals();
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, GSignalPipe) != 0) {
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
    return;
  }
  auto *notifier = new QSocketNotifier(GSignalPipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(GSignalPipe[0], &c, 1);
    if (GStopHandler) GStopHandler();
    else QCoreApplication::quit();
  });
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A request held since the start reaches this handler now.
  ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}
