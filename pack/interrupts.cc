#include "pack/interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "pack/cli.h"

namespace haldrun::pack {

namespace {

struct Pending {
  std::string path, what;
};

// Guards the list, and makes a commit and the undoing exclude each other.
std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::map<size_t, Pending>& pending() {
  static std::map<size_t, Pending> p;
  return p;
}
size_t next_slot = 0;

// A signal the parent set to be ignored (a job started in the background)
// stays ignored.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {  // a closed terminal too
    struct sigaction now;
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set, sig);
  }
  return set;
}

// A directory that the work still writes into may gain an entry while it is
// removed; a few passes leave nothing.
void remove_everything(const std::string& path) {
  std::error_code ignored;
  for (int pass = 0; pass < 8 && std::filesystem::symlink_status(path, ignored).type() !=
                                     std::filesystem::file_type::not_found;
       ++pass)
    std::filesystem::remove_all(path, ignored);
}

const char* signal_name(int sig) { return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP"; }

[[noreturn]] void undo_and_die(int sig) {
  lock().lock();  // held to the end: no commit runs after this
  for (auto it = pending().rbegin(); it != pending().rend(); ++it) {
    remove_everything(it->second.path);
    complain(std::string("stopped by ") + signal_name(sig) + ": " + it->second.what);
  }
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace

void watch_interrupts() {
  sigset_t set = stop_signals();
  if (sigisemptyset(&set)) return;
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    undo_and_die(sig);
  }).detach();
}

UndoOnInterrupt::UndoOnInterrupt(std::string what, const std::function<std::string()>& create) {
  std::lock_guard<std::mutex> hold(lock());
  path_ = create();
  slot_ = next_slot++;
  pending()[slot_] = {path_, std::move(what)};
}

UndoOnInterrupt::~UndoOnInterrupt() {
  std::lock_guard<std::mutex> hold(lock());
  pending().erase(slot_);
}

void UndoOnInterrupt::commit(const std::function<void()>& step) {
  std::lock_guard<std::mutex> hold(lock());
  pending().erase(slot_);
  step();
}

}  // namespace haldrun::pack
