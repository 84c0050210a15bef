/*
 * Starts threads through the current Env, which turns the system's refusal, a std::system_error,
 * into false.
 */
#include "host/thread.h"

#include <algorithm>
#include <system_error>

#include "host/env.h"

namespace haldrun::host {

bool OwnedThread::start(std::function<void()> work) { return env().start_thread(thread_, std::move(work)); }

bool Env::start_thread(std::thread& thread, std::function<void()> work) {
  try {
    thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// hardware_concurrency gives 0 where the count is unknown; the caller still gets 1.
unsigned Env::processors() { return std::max(1u, std::thread::hardware_concurrency()); }

unsigned processors() { return env().processors(); }

}  // namespace haldrun::host
