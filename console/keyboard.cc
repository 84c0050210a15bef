#include "console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "console/key_decoder.h"

namespace haldrun::console {

namespace {

constexpr uint8_t kCtrlC = 3;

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

// Appends what the fd has; waits at most timeout_ms (-1: for ever). Returns
// false when nothing came in time.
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

// Decodes from the undecoded bytes until some key bytes are queued.
void decode_next(Keyboard& keyboard) {
  bool waited = false;  // the escape delay has passed for these bytes
  while (keyboard.keys.empty()) {
    if (keyboard.undecoded.empty()) {
      if (keyboard.ended || !read_more(keyboard, -1)) throw InputEnded();
      waited = false;
      continue;
    }
    DecodedKey key = decode_key(keyboard.undecoded, !keyboard.ended && !waited);
    if (key.status == DecodedKey::Status::need_more) {
      if (!read_more(keyboard, kEscapeDelayMs)) waited = true;
      continue;
    }
    keyboard.undecoded.erase(0, key.consumed);
    if (key.keys == std::string(1, char(kCtrlC)))
      std::raise(SIGINT);  // the break handler ends the program; ignored, no key
    else
      keyboard.keys += key.keys;
  }
}

}  // namespace

uint8_t read_key(Keyboard& keyboard) {
  decode_next(keyboard);
  auto key = uint8_t(keyboard.keys[0]);
  keyboard.keys.erase(0, 1);
  return key;
}

}  // namespace haldrun::console
