// A system call that a signal broke off (EINTR) is made again: every call
// of host/posix that a signal can break off goes through retried.
#pragma once

#include <cerrno>

namespace haldrun::host {

// call() until it succeeds or fails for another reason than EINTR; a
// failure is a negative result, as the system calls give it.
template <class Call>
auto retried(Call call) {
  decltype(call()) result;
  do result = call();
  while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace haldrun::host
