#include "pack/interrupts.h"

#include <map>
#include <mutex>

#include "host/disk.h"
#include "host/stop_signals.h"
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

// A directory that the work still writes into may gain an entry while it is
// removed; a few passes leave nothing.
void remove_everything(const std::string& path) {
  for (int pass = 0; pass < 8 && host::look_at(path); ++pass) host::remove_tree(path);
}

// Runs with the lock held to the end: no commit runs after this.
void undo_all(const char* signal_name) {
  lock().lock();
  for (auto it = pending().rbegin(); it != pending().rend(); ++it) {
    remove_everything(it->second.path);
    complain(std::string("stopped by ") + signal_name + ": " + it->second.what);
  }
}

}  // namespace

void watch_interrupts() { host::watch_stop_signals(undo_all); }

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
