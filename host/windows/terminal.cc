// The terminal side of the host on a Windows console. The screen reaches
// it through the console's cell calls (console_out.cc), as UTF-16, so the
// code page does not matter; the guard still sets it to UTF-8 for whatever
// else writes bytes, and puts back the modes, the code pages and the cursor
// on every way out: at the end, and from the break handler (Ctrl-C,
// Ctrl-Break, the window closed).
#include "host/terminal.h"

#include <csignal>
#include <cstring>
#include <mutex>

#include "host/disk.h"
#include "host/windows/console_out.h"
#include "host/windows/wide.h"

namespace haldrun::host {

namespace {

HANDLE std_handle(int fd) {
  return GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// What the break handler needs, which runs on a thread of its own: the
// guard's saved state and the bytes that leave the screen to the shell.
struct RestoreHook {
  std::mutex lock;
  bool have_modes = false;
  HANDLE input = nullptr, output = nullptr;
  DWORD input_mode = 0, output_mode = 0;
  UINT input_code_page = 0, output_code_page = 0;
  CONSOLE_CURSOR_INFO cursor{};
  int leave_fd = -1;
  std::string leave;
};
RestoreHook& hook() {
  static RestoreHook* h = new RestoreHook;  // never destroyed: the handler may run at exit
  return *h;
}

void put_back(RestoreHook& h) {
  if (!h.have_modes) return;
  SetConsoleMode(h.input, h.input_mode);
  SetConsoleMode(h.output, h.output_mode);
  SetConsoleCP(h.input_code_page);
  SetConsoleOutputCP(h.output_code_page);
  SetConsoleCursorInfo(h.output, &h.cursor);
  h.have_modes = false;
}

// The status Windows itself gives a process that Ctrl-C ends.
constexpr UINT kBreakExitStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

[[noreturn]] void end_by_break() {
  RestoreHook& h = hook();
  {
    std::lock_guard<std::mutex> held(h.lock);
    if (h.leave_fd >= 0) write_all(h.leave_fd, h.leave.data(), h.leave.size());
    put_back(h);
  }
  ExitProcess(kBreakExitStatus);
}

BOOL WINAPI on_console_break(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      end_by_break();
    default:
      return FALSE;
  }
}

// A Ctrl-C byte from a pipe raises SIGINT in the key reader.
void on_sigint(int) { end_by_break(); }

WindowSize last_size{0, 0};

}  // namespace

namespace windows {

bool is_console_fd(int fd) {
  static int known[3] = {-1, -1, -1};
  if (fd < 0 || fd > 2) return false;
  if (known[fd] < 0) {
    DWORD mode;
    known[fd] = GetConsoleMode(std_handle(fd), &mode) ? 1 : 0;
  }
  return known[fd] == 1;
}

}  // namespace windows

bool is_terminal(int fd) { return windows::is_console_fd(fd); }

// A process has one console: its output and its error output are on it.
bool same_terminal(int fd_a, int fd_b) {
  return fd_a > 0 && fd_b > 0 && windows::is_console_fd(fd_a) && windows::is_console_fd(fd_b);
}

std::optional<WindowSize> window_size(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!windows::is_console_fd(fd) || !GetConsoleScreenBufferInfo(std_handle(fd), &info)) return std::nullopt;
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  int cols = info.srWindow.Right - info.srWindow.Left + 1;
  if (rows <= 0 || cols <= 0) return std::nullopt;
  return WindowSize{rows, cols};
}

// fd is the keyboard's: the guard takes the console's input, and keeps the
// output's state to put it back. Input: no line editing, no echo, window
// changes reported; Ctrl-C still goes to the break handler.
RawModeGuard::RawModeGuard(int fd) : fd_(fd) {
  HANDLE input = std_handle(0), output = std_handle(1);
  DWORD input_mode, output_mode;
  if (fd != 0 || !GetConsoleMode(input, &input_mode)) return;
  if (!GetConsoleMode(output, &output_mode)) output_mode = 0;
  CONSOLE_CURSOR_INFO cursor{};
  GetConsoleCursorInfo(output, &cursor);
  saved_ = {input_mode, output_mode, GetConsoleCP(), GetConsoleOutputCP(), cursor.dwSize, cursor.bVisible != 0};
  {
    RestoreHook& h = hook();
    std::lock_guard<std::mutex> held(h.lock);
    h.input = input;
    h.output = output;
    h.input_mode = input_mode;
    h.output_mode = output_mode;
    h.input_code_page = saved_.input_code_page;
    h.output_code_page = saved_.output_code_page;
    h.cursor = cursor;
    h.have_modes = true;
  }
  SetConsoleMode(input, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
  active_ = true;
}

void RawModeGuard::restore() {
  if (!active_) return;
  RestoreHook& h = hook();
  std::lock_guard<std::mutex> held(h.lock);
  put_back(h);
  active_ = false;
}

void install_break_handlers() {
  SetConsoleCtrlHandler(on_console_break, TRUE);
  std::signal(SIGINT, on_sigint);
}

// The console reports a new size among its input events, which the key
// reader hands to the keyboard's owner: the watch is the output itself,
// and a change is a size other than the last one seen.
int watch_window_changes() {
  if (auto size = window_size(1)) last_size = *size;
  return 1;
}

bool window_changed(int watch_fd) {
  auto size = window_size(watch_fd);
  if (!size || (size->rows == last_size.rows && size->cols == last_size.cols)) return false;
  last_size = *size;
  return true;
}

void set_leave_bytes(int fd, std::string_view bytes) {
  RestoreHook& h = hook();
  std::lock_guard<std::mutex> held(h.lock);
  h.leave_fd = fd;
  h.leave.assign(bytes.substr(0, 255));
}

}  // namespace haldrun::host
