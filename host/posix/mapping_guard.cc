#include "host/posix/mapping_guard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>

namespace haldrun::host {

namespace {

// The handler reads this table, so it holds atomics and nothing else.
struct Watch {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> size{0};
};
// As many as a run keeps mapped at once: every old file stamped ahead of
// its block (4096 at most), the source and the payload. A mapping beyond
// them is refused, and the file is read instead.
constexpr int kWatches = 4096 + 64;
Watch g_watches[kWatches];
size_t g_page_size = 4096;

bool watched(uintptr_t address) {
  for (const Watch& w : g_watches) {
    uintptr_t start = w.start.load();
    if (start != 0 && address >= start && address - start < w.size.load()) return true;
  }
  return false;
}

// A fault outside every watched mapping is the program's own: it ends the
// process as it would have without this handler.
void on_bus_error(int, siginfo_t* info, void*) {
  auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (watched(address)) {
    void* page = reinterpret_cast<void*>(address & ~(uintptr_t(g_page_size) - 1));
    void* fresh = mmap(page, g_page_size, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh != MAP_FAILED) {
      std::memset(fresh, 0xFF, g_page_size);
      mprotect(fresh, g_page_size, PROT_READ);
      return;  // the read is made again, of the new page
    }
  }
  signal(SIGBUS, SIG_DFL);
  raise(SIGBUS);
}

void install_handler() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) g_page_size = size_t(page);
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

bool watch_mapping(const void* start, size_t size) {
  install_handler();
  // A watch is claimed by its start; its size, 0 while free, comes after.
  for (Watch& w : g_watches) {
    uintptr_t expected = 0;
    if (w.start.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(start))) {
      w.size.store(size);
      return true;
    }
  }
  return false;
}

void forget_mapping(const void* start) {
  for (Watch& w : g_watches) {
    if (w.start.load() != reinterpret_cast<uintptr_t>(start)) continue;
    w.size.store(0);
    w.start.store(0);
  }
}

}  // namespace haldrun::host
