#include "console/key_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace haldrun::console {

namespace {

// Waits at most timeout_ms (-1: for ever) until the fd has something to
// read (or an end, or an error, which read then reports), waking the
// keyboard's owner meanwhile. False when nothing came in time.
bool wait_for_input(Keyboard& keyboard, int timeout_ms) {
  if (timeout_ms < 0 && keyboard.wake_fd < 0) return true;  // read blocks
  pollfd p[2] = {{keyboard.fd, POLLIN, 0}, {keyboard.wake_fd, POLLIN, 0}};
  nfds_t count = keyboard.wake_fd >= 0 ? 2 : 1;
  for (;;) {
    int ready = poll(p, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0 || p[0].revents != 0) return true;
    if (p[1].revents != 0) keyboard.on_wake();
  }
}

}  // namespace

bool read_more(Keyboard& keyboard, int timeout_ms) {
  if (!wait_for_input(keyboard, timeout_ms)) return false;
  char buffer[256];
  ssize_t n;
  do n = read(keyboard.fd, buffer, sizeof buffer);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    keyboard.ended = true;  // a closed pipe, a hung-up terminal, a bad fd alike
    return false;
  }
  keyboard.undecoded.append(buffer, size_t(n));
  return true;
}

}  // namespace haldrun::console
