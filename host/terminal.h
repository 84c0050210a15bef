// The console's door to the system: the standard streams (a terminal or a
// pipe), reading keys from them and writing screens to them, the terminal's
// size and raw mode, and the break. These writes never go through the Env:
// the file door and the screen door are separate.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "host/file.h"

namespace haldrun::host {

// The standard streams, not owned.
NativeHandle standard_input();
NativeHandle standard_output();
NativeHandle standard_error();

// The whole text, EINTR and short writes retried; false on an error.
bool write_stream(NativeHandle stream, std::string_view bytes);
// Some bytes, EINTR retried; 0 at the end of input, -1 on an error.
long read_stream(NativeHandle stream, void* buf, size_t size);

// Waits at most timeout_ms (-1: for ever) until input has something to read
// (or an end, or an error, which the read then reports) or wake, when given
// (not kNoHandle), is readable.
enum class Ready { Input, Wake, TimedOut };
Ready wait_for_input(NativeHandle input, NativeHandle wake, int timeout_ms);

// Which file a stream is (for "is this path standard output?").
std::optional<FileId> stream_identity(NativeHandle stream);

bool is_terminal(NativeHandle stream);
// A stream that someone may read as it is written, line by line: a
// terminal, a pipe, a socket, or a file (followed as it grows, or read
// after a run that was killed). Only a null device is none.
bool is_read_live(NativeHandle stream);
// Both on the same terminal device (stdout and stderr on one screen).
bool same_terminal(NativeHandle a, NativeHandle b);

struct WindowSize {
  int rows;
  int cols;
};
std::optional<WindowSize> window_size(NativeHandle stream);

// Raw mode on a terminal for as long as the guard lives: no echo, no line
// editing, CR kept as CR, no flow control, no Ctrl-Z or Ctrl-\ signals;
// Ctrl-C still raises the break. Set at once, so keys typed ahead stay. On
// a stream that is no terminal the guard does nothing.
class RawModeGuard {
 public:
  explicit RawModeGuard(NativeHandle stream);
  ~RawModeGuard();
  RawModeGuard(const RawModeGuard&) = delete;
  RawModeGuard& operator=(const RawModeGuard&) = delete;

  bool active() const { return active_; }
  // Puts the saved modes back; again and again is harmless.
  void restore();

 private:
  struct SavedModes;
  NativeHandle stream_;
  bool active_ = false;
  std::unique_ptr<SavedModes> saved_;
};

// Changes of the terminal's size, and continues after a stop (the shell
// wrote on the terminal meanwhile): from this call on, each one makes the
// returned handle readable, so that a wait can watch it beside its input.
// kNoHandle if that cannot be set up; the same handle on a second call.
NativeHandle watch_window_changes();
// Whether the size changed, or the program was continued, since the last
// call: the whole screen is to be drawn again. Empties the watch.
bool window_changed(NativeHandle watch);

// The break handlers: on an interrupt or a termination the terminal's saved
// modes (of the live RawModeGuard) are put back and the bytes of the last
// set_leave_bytes call are written, then the process dies of the signal,
// as with no handler at all. A stop asked for (SIGTSTP) hands the terminal
// back the same way before the process stops; on a continue (SIGCONT, after
// any stop) the live guard's raw mode is set again and the window watch
// told.
void install_break_handlers();

// The bytes a break writes to stream (at most 255), e.g. to show the cursor
// again below the drawn screen. Safe against a signal arriving meanwhile.
void set_leave_bytes(NativeHandle stream, std::string_view bytes);

// The break key as a byte from a pipe: the break handler ends the program.
void raise_break();

}  // namespace haldrun::host
