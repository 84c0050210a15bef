// The one owner of every thread of the program: OwnedThread starts it,
// asks it to stop and joins it before it goes. Starting goes through the
// current Env, so a test can refuse it. A thread the system will not start
// is the caller's to answer, never to be taken for damaged input: the work
// runs on the calling thread, or the run ends saying what ran out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace haldrun::host {

class OwnedThread {
 public:
  OwnedThread() = default;
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;
  ~OwnedThread() { join(); }

  // work() on a thread of its own; false, with nothing started, where the
  // system will not start one.
  bool start(std::function<void()> work);
  bool started() const { return thread_.joinable(); }
  // Sets stopping under lock, wakes whoever waits on changed, and joins:
  // the work returns once it sees stopping.
  void stop(std::mutex& lock, std::condition_variable& changed, bool& stopping) {
    {
      std::lock_guard hold(lock);
      stopping = true;
    }
    changed.notify_all();
    join();
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Lets the thread run on past its owner, to the process's end: for a
  // watcher that never returns.
  void detach() { thread_.detach(); }

 private:
  std::thread thread_;
};

// The processors this process may run on (Env::processors).
unsigned processors();

// Runs work(0) .. work(count - 1) side by side, work(0) on the calling
// thread; a part whose thread cannot be started runs here too. Once all
// have ended, the first failure among them is rethrown: a worker's
// exception would otherwise end the process.
template <class F>
void run_side_by_side(size_t count, F&& work) {
  std::mutex lock;
  std::exception_ptr failure;
  auto guarded = [&](size_t part) {
    try {
      work(part);
    } catch (...) {
      std::lock_guard hold(lock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<OwnedThread> threads(count > 1 ? count - 1 : 0);
  std::vector<size_t> here;
  here.reserve(count);
  for (size_t part = 1; part < count; ++part)
    if (!threads[part - 1].start([&guarded, part] { guarded(part); })) here.push_back(part);
  guarded(0);
  for (size_t part : here) guarded(part);
  for (OwnedThread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace haldrun::host
