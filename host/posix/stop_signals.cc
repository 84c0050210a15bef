/*
 * Blocks the stop signals in the calling thread before starting the watcher, so that threads
 * started later inherit the mask and the watcher's sigwait takes the signal.
 */
#include "host/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "host/thread.h"

namespace haldrun::host {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now;
    // With a null new action sigaction only reads the current one, so asking changes nothing.
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, sig);
  }
  return set;
}

const char* signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

[[noreturn]] void die_of(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  // The watcher inherited the blocked mask: without this the raised signal would stay pending and
  // _exit would end the process instead, with status 130 for SIGINT (2).
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

void watch_stop_signals(std::function<void(const char* name)> on_stop) {
  sigset_t set = stop_signals();
  if (sigisemptyset(&set)) return;
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  OwnedThread watcher;
  bool started = watcher.start([set, on_stop = std::move(on_stop)] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {}
    on_stop(signal_name(sig));
    die_of(sig);
  });
  // With no thread to take them, the signals end the process as they would
  // have, with nothing undone.
  if (!started) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  else watcher.detach();
}

}  // namespace haldrun::host
