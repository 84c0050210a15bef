// The terminal side of the host: is an fd a terminal, how big is it, and a
// raw mode that is put back on every way out, signals included.
#pragma once

#include <optional>
#include <string_view>

#ifndef _WIN32
#include <termios.h>
#endif

namespace haldrun::host {

bool is_terminal(int fd);
// Both fds on the same terminal device (stdout and stderr on one screen).
bool same_terminal(int fd_a, int fd_b);

struct WindowSize {
  int rows;
  int cols;
};
std::optional<WindowSize> window_size(int fd);

// Raw mode on a terminal fd for as long as the guard lives: no echo, no line
// editing, CR kept as CR, no flow control, no Ctrl-Z or Ctrl-\ signals;
// Ctrl-C still raises SIGINT. Set with TCSANOW so keys typed ahead stay.
// On an fd that is no terminal the guard does nothing.
class RawModeGuard {
 public:
  explicit RawModeGuard(int fd);
  ~RawModeGuard() { restore(); }
  RawModeGuard(const RawModeGuard&) = delete;
  RawModeGuard& operator=(const RawModeGuard&) = delete;

  bool active() const { return active_; }
  // Puts the saved modes back; again and again is harmless.
  void restore();

 private:
  int fd_;
  bool active_ = false;
#ifdef _WIN32
  // The console's input and output modes and code pages, and its cursor.
  struct Saved {
    unsigned long input_mode, output_mode;
    unsigned input_code_page, output_code_page;
    unsigned long cursor_size;
    bool cursor_visible;
  } saved_{};
#else
  termios saved_{};
#endif
};

// Changes of the terminal's size (SIGWINCH): from this call on, each one
// makes the returned fd readable, so that a wait can poll it beside its
// input. The handler only writes a byte to a pipe. -1 if no pipe could be
// made; the same fd on a second call.
int watch_window_changes();
// Whether the size changed since the last call; empties the pipe.
bool window_changed(int watch_fd);

// The break handlers: on SIGINT or SIGTERM the terminal's saved modes (of
// the live RawModeGuard) are put back and the bytes of the last
// set_leave_bytes call are written, then the process dies of the signal,
// as with no handler at all.
void install_break_handlers();

// The bytes a break writes to fd (at most 255), e.g. to show the cursor
// again below the drawn screen. Safe against a signal arriving meanwhile.
void set_leave_bytes(int fd, std::string_view bytes);

}  // namespace haldrun::host
