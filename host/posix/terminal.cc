#include "host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <termios.h>

namespace haldrun::host {

namespace {

// The only global state of the program: what the signal handlers need. The
// break and stop handlers put the terminal back, the continue handler makes
// it raw again ...
struct RestoreHook {
  volatile sig_atomic_t have_modes = 0;
  int modes_fd = -1;
  termios modes{};
  termios raw_modes{};
  volatile sig_atomic_t leave_length = 0;
  int leave_fd = -1;
  char leave[255];
};
RestoreHook g_restore;

// ... and the window and continue handlers tell the key wait that the
// screen is to be drawn again.
struct WindowWatch {
  volatile sig_atomic_t write_fd = -1;
  int read_fd = -1;
};
WindowWatch g_window;

// The signals whose handlers read the hook.
sigset_t hook_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGTSTP, SIGCONT}) sigaddset(&set, sig);
  return set;
}

// Blocks them while the hook is changed, so a handler never sees it half
// written.
class BreakSignalsBlocked {
 public:
  BreakSignalsBlocked() {
    sigset_t set = hook_signals();
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BreakSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

// write_stream calls write alone, so a signal handler may use it.
void write_leave_bytes() { write_stream(g_restore.leave_fd, {g_restore.leave, size_t(g_restore.leave_length)}); }

// The terminal as the shell left it, the cursor under the drawn screen.
void hand_terminal_back() {
  if (g_restore.have_modes) tcsetattr(g_restore.modes_fd, TCSANOW, &g_restore.modes);
  write_leave_bytes();
}

void on_break(int signal_number) {
  int saved_errno = errno;
  hand_terminal_back();
  // SA_RESETHAND put the default action back: the signal, delivered again
  // once this handler returns, ends the process with its usual status.
  raise(signal_number);
  errno = saved_errno;
}

void tell_window_watch() {
  if (g_window.write_fd < 0) return;
  char byte = 1;
  // A full pipe already holds the news; nothing to do about a failure.
  ssize_t ignored = ::write(g_window.write_fd, &byte, 1);
  (void)ignored;
}

void on_window_change(int) {
  int saved_errno = errno;
  tell_window_watch();
  errno = saved_errno;
}

// Continued after a stop (SIGSTOP, which no handler sees, or our own): the
// shell had the terminal meanwhile, put its own modes back and wrote on it.
// Raw again, and the whole screen drawn again from the shadow screen. In
// the background the mode set stops the program once more (SIGTTOU) until
// it is brought to the foreground, which continues it here again.
void back_from_stop() {
  if (g_restore.have_modes) tcsetattr(g_restore.modes_fd, TCSANOW, &g_restore.raw_modes);
  tell_window_watch();
}

void on_continue(int) {
  int saved_errno = errno;
  back_from_stop();
  errno = saved_errno;
}

void install_handler(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = hook_signals();
  sigaction(sig, &action, nullptr);
}

// A stop asked for (kill -TSTP; the terminal's Ctrl-Z is a key in raw
// mode): the terminal is handed back first, as at a break, then the
// process stops as it would have. The kernel drops that stop for a
// program no shell controls; either way the program goes on from here.
void on_stop_request(int) {
  int saved_errno = errno;
  hand_terminal_back();
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, &old);
  raise(SIGTSTP);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  install_handler(SIGTSTP, on_stop_request, SA_RESTART);
  back_from_stop();
  errno = saved_errno;
}

}  // namespace

NativeHandle standard_input() { return STDIN_FILENO; }
NativeHandle standard_output() { return STDOUT_FILENO; }
NativeHandle standard_error() { return STDERR_FILENO; }

bool write_stream(NativeHandle stream, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(int(stream), p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

long read_stream(NativeHandle stream, void* buf, size_t size) {
  ssize_t n;
  do n = ::read(int(stream), buf, size);
  while (n < 0 && errno == EINTR);
  return long(n);
}

Ready wait_for_input(NativeHandle input, NativeHandle wake, int timeout_ms) {
  pollfd p[2] = {{int(input), POLLIN, 0}, {int(wake), POLLIN, 0}};
  nfds_t count = wake != kNoHandle ? 2 : 1;
  for (;;) {
    int ready = poll(p, count, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Ready::TimedOut;
    if (ready < 0 || p[0].revents != 0) return Ready::Input;
    return Ready::Wake;
  }
}

bool is_terminal(NativeHandle stream) { return isatty(int(stream)) == 1; }

bool is_read_live(NativeHandle stream) {
  struct stat st;
  if (fstat(int(stream), &st) != 0) return true;
  return !S_ISCHR(st.st_mode) || is_terminal(stream);
}

bool same_terminal(NativeHandle stream_a, NativeHandle stream_b) {
  struct stat a, b;
  if (!is_terminal(stream_a) || !is_terminal(stream_b)) return false;
  if (fstat(int(stream_a), &a) != 0 || fstat(int(stream_b), &b) != 0) return false;
  return a.st_rdev == b.st_rdev;
}

std::optional<WindowSize> window_size(NativeHandle stream) {
  winsize size{};
  if (ioctl(int(stream), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return std::nullopt;
  return WindowSize{size.ws_row, size.ws_col};
}

struct RawModeGuard::SavedModes {
  termios modes{};
};

RawModeGuard::RawModeGuard(NativeHandle stream) : stream_(stream), saved_(std::make_unique<SavedModes>()) {
  int fd = int(stream);
  termios& saved = saved_->modes;
  if (!is_terminal(stream) || tcgetattr(fd, &saved) != 0) return;
  termios raw = saved;
  raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP | INPCK);
  raw.c_lflag &= ~tcflag_t(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Ctrl-Z would stop the program with the terminal raw; Ctrl-\ would dump
  // core the same way. Both become keys, as the BIOS keyboard gives them.
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  {
    BreakSignalsBlocked blocked;
    g_restore.modes_fd = fd;
    g_restore.modes = saved;
    g_restore.raw_modes = raw;
    g_restore.have_modes = 1;
  }
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    g_restore.have_modes = 0;
    return;
  }
  active_ = true;
}

RawModeGuard::~RawModeGuard() { restore(); }

void RawModeGuard::restore() {
  if (!active_) return;
  BreakSignalsBlocked blocked;
  tcsetattr(int(stream_), TCSANOW, &saved_->modes);
  g_restore.have_modes = 0;
  active_ = false;
}

void install_break_handlers() {
  install_handler(SIGINT, on_break, SA_RESETHAND);
  install_handler(SIGTERM, on_break, SA_RESETHAND);
  // The run's file calls go on undisturbed by a stop and its continue.
  install_handler(SIGTSTP, on_stop_request, SA_RESTART);
  install_handler(SIGCONT, on_continue, SA_RESTART);
}

NativeHandle watch_window_changes() {
  if (g_window.read_fd >= 0) return g_window.read_fd;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return kNoHandle;
  g_window.read_fd = fds[0];
  g_window.write_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = on_window_change;
  action.sa_flags = SA_RESTART;  // the run's file calls go on undisturbed
  sigemptyset(&action.sa_mask);
  sigaction(SIGWINCH, &action, nullptr);
  return g_window.read_fd;
}

bool window_changed(NativeHandle watch) {
  int watch_fd = int(watch);
  bool changed = false;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(watch_fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) changed |= n > 0;
  return changed;
}

void set_leave_bytes(NativeHandle stream, std::string_view bytes) {
  int fd = int(stream);
  BreakSignalsBlocked blocked;
  size_t length = std::min(bytes.size(), sizeof g_restore.leave);
  std::memcpy(g_restore.leave, bytes.data(), length);
  g_restore.leave_fd = fd;
  g_restore.leave_length = sig_atomic_t(length);
}

void raise_break() { std::raise(SIGINT); }

}  // namespace haldrun::host
