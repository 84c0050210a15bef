// Work spread over threads, with failures brought home: a worker's
// exception would otherwise end the process, and a thread the system will
// not start would leave the others unjoined.
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace haldrun {

// Runs work(0) .. work(count - 1) side by side, work(0) on the calling
// thread; a part whose thread cannot be started runs here too. Once all
// have ended, the first failure among them is rethrown.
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
  std::vector<std::thread> threads;
  std::vector<size_t> here;
  threads.reserve(count);
  here.reserve(count);
  for (size_t part = 1; part < count; ++part) {
    try {
      threads.emplace_back(guarded, part);
    } catch (const std::system_error&) {
      here.push_back(part);
    }
  }
  guarded(0);
  for (size_t part : here) guarded(part);
  for (std::thread& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace haldrun
