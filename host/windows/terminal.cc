// The console's door on Windows. A console's screen is written through its
// cell calls (console_out.cc) as UTF-16, so the code page does not matter;
// its keys are read as events (ReadConsoleInputW) and handed on as the
// bytes a terminal sends for them (console_keys.cc), so one decoder serves
// both. The guard sets the input mode and UTF-8 code pages, and puts back
// the modes, the code pages and the cursor on every way out: at the end,
// and from the break handler (Ctrl-C, Ctrl-Break, the window closed). On a
// pipe the bytes are read as they come, as on POSIX.
#include "host/terminal.h"

#include <mutex>
#include <string>

#include "host/windows/console_keys.h"
#include "host/windows/console_out.h"
#include "host/windows/wide.h"

namespace haldrun::host {

using windows::handle;
using windows::native;

namespace {

bool is_console_input(HANDLE h) {
  DWORD mode;
  return GetConsoleMode(h, &mode) != 0;
}

// Key bytes taken from the console's events but not yet read.
std::string g_pending_keys;

// The bytes of one input event; a new window size is reported through
// resized.
std::string bytes_of(const INPUT_RECORD& record, bool* resized) {
  if (record.EventType == WINDOW_BUFFER_SIZE_EVENT && resized) *resized = true;
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return "";
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  std::string one =
      windows::terminal_bytes_for({key.wVirtualKeyCode, char32_t(key.uChar.UnicodeChar), key.dwControlKeyState});
  std::string bytes;
  for (WORD i = 0; i < key.wRepeatCount; ++i) bytes += one;
  return bytes;
}

// What the break handler needs, which runs on a thread of its own: the
// guard's saved state and the bytes that leave the screen to the shell.
struct RestoreHook {
  std::mutex lock;
  bool have_modes = false;
  HANDLE input = nullptr, output = nullptr;
  DWORD input_mode = 0;
  UINT input_code_page = 0, output_code_page = 0;
  CONSOLE_CURSOR_INFO cursor{};
  NativeHandle leave_stream = kNoHandle;
  std::string leave;
};
RestoreHook& hook() {
  static RestoreHook* h = new RestoreHook;  // never destroyed: the handler may run at exit
  return *h;
}

void put_back(RestoreHook& h) {
  if (!h.have_modes) return;
  SetConsoleMode(h.input, h.input_mode);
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
    if (h.leave_stream != kNoHandle) write_stream(h.leave_stream, h.leave);
    put_back(h);
  }
  ExitProcess(kBreakExitStatus);
}

BOOL WINAPI on_console_break(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: end_by_break();
    default: return FALSE;
  }
}

WindowSize g_last_size{0, 0};

}  // namespace

struct RawModeGuard::SavedModes {
  DWORD input_mode = 0;
};

NativeHandle standard_input() { return native(GetStdHandle(STD_INPUT_HANDLE)); }
NativeHandle standard_output() { return native(GetStdHandle(STD_OUTPUT_HANDLE)); }
NativeHandle standard_error() { return native(GetStdHandle(STD_ERROR_HANDLE)); }

bool write_stream(NativeHandle stream, std::string_view bytes) {
  HANDLE h = handle(stream);
  if (windows::is_console_output(h)) return windows::write_console(h, bytes);
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr) || done == 0) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

long read_stream(NativeHandle stream, void* buf, size_t size) {
  HANDLE h = handle(stream);
  if (is_console_input(h)) {
    while (g_pending_keys.empty()) {
      INPUT_RECORD record;
      DWORD count = 0;
      if (!ReadConsoleInputW(h, &record, 1, &count)) return -1;
      if (count == 1) g_pending_keys += bytes_of(record, nullptr);
    }
    size_t n = std::min(size, g_pending_keys.size());
    g_pending_keys.copy(static_cast<char*>(buf), n);
    g_pending_keys.erase(0, n);
    return long(n);
  }
  DWORD n = 0;
  if (ReadFile(h, buf, DWORD(size), &n, nullptr)) return long(n);
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

namespace {

// A console has input once a key event with bytes is at the front; the
// other events (key releases, focus, a new size) are taken off meanwhile.
Ready wait_for_console(HANDLE input, bool wake_on_resize, int timeout_ms) {
  ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (!g_pending_keys.empty()) return Ready::Input;
    DWORD wait = timeout_ms < 0 ? INFINITE : DWORD(std::max<LONGLONG>(0, LONGLONG(deadline - GetTickCount64())));
    if (WaitForSingleObject(input, wait) != WAIT_OBJECT_0) return Ready::TimedOut;
    INPUT_RECORD record;
    DWORD count = 0;
    if (!PeekConsoleInputW(input, &record, 1, &count) || count == 0) return Ready::Input;
    bool resized = false;
    if (!bytes_of(record, &resized).empty()) return Ready::Input;
    ReadConsoleInputW(input, &record, 1, &count);
    if (resized && wake_on_resize) return Ready::Wake;
  }
}

// A pipe has no wait with a time limit: it is looked at every few
// milliseconds until bytes (or its end) are there. Other handles (a file)
// never keep a read waiting.
Ready wait_for_bytes(HANDLE input, int timeout_ms) {
  if (timeout_ms < 0 || GetFileType(input) != FILE_TYPE_PIPE) return Ready::Input;
  for (int waited = 0;; waited += 5) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0) return Ready::Input;
    if (waited >= timeout_ms) return Ready::TimedOut;
    Sleep(5);
  }
}

}  // namespace

// The wake of a console is its own new size, which comes among its input
// events; a pipe has none.
Ready wait_for_input(NativeHandle input, NativeHandle wake, int timeout_ms) {
  HANDLE h = handle(input);
  if (is_console_input(h)) return wait_for_console(h, wake != kNoHandle, timeout_ms);
  return wait_for_bytes(h, timeout_ms);
}

bool is_terminal(NativeHandle stream) {
  HANDLE h = handle(stream);
  return is_console_input(h) || windows::is_console_output(h);
}

bool is_read_live(NativeHandle stream) {
  DWORD type = GetFileType(handle(stream));
  return type != FILE_TYPE_CHAR || is_terminal(stream);
}

// A process has one console: its output and its error output are on it.
bool same_terminal(NativeHandle a, NativeHandle b) {
  return windows::is_console_output(handle(a)) && windows::is_console_output(handle(b));
}

std::optional<WindowSize> window_size(NativeHandle stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(handle(stream), &info)) return std::nullopt;
  int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  int cols = info.srWindow.Right - info.srWindow.Left + 1;
  if (rows <= 0 || cols <= 0) return std::nullopt;
  return WindowSize{rows, cols};
}

// stream is the keyboard's. Input: no line editing, no echo, window changes
// reported; Ctrl-C still goes to the break handler.
RawModeGuard::RawModeGuard(NativeHandle stream) : stream_(stream), saved_(std::make_unique<SavedModes>()) {
  HANDLE input = handle(stream), output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD input_mode;
  if (!GetConsoleMode(input, &input_mode)) return;
  saved_->input_mode = input_mode;
  {
    RestoreHook& h = hook();
    std::lock_guard<std::mutex> held(h.lock);
    h.input = input;
    h.output = output;
    h.input_mode = input_mode;
    h.input_code_page = GetConsoleCP();
    h.output_code_page = GetConsoleOutputCP();
    GetConsoleCursorInfo(output, &h.cursor);
    h.have_modes = true;
  }
  SetConsoleMode(input, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  SetConsoleCP(CP_UTF8);
  SetConsoleOutputCP(CP_UTF8);
  active_ = true;
}

RawModeGuard::~RawModeGuard() { restore(); }

void RawModeGuard::restore() {
  if (!active_) return;
  RestoreHook& h = hook();
  std::lock_guard<std::mutex> held(h.lock);
  put_back(h);
  active_ = false;
}

void install_break_handlers() { SetConsoleCtrlHandler(on_console_break, TRUE); }

NativeHandle watch_window_changes() {
  NativeHandle output = standard_output();
  if (auto size = window_size(output)) g_last_size = *size;
  return output;
}

bool window_changed(NativeHandle watch) {
  auto size = window_size(watch);
  if (!size || (size->rows == g_last_size.rows && size->cols == g_last_size.cols)) return false;
  g_last_size = *size;
  return true;
}

void set_leave_bytes(NativeHandle stream, std::string_view bytes) {
  RestoreHook& h = hook();
  std::lock_guard<std::mutex> held(h.lock);
  h.leave_stream = stream;
  h.leave.assign(bytes.substr(0, 255));
}

// A Ctrl-C byte from a pipe.
void raise_break() { end_by_break(); }

}  // namespace haldrun::host
