// The console's stop events (Ctrl-C, Ctrl-Break, the window closed) stand
// for the POSIX signals. The system calls the handler on a thread of its
// own, so what it undoes runs there as on POSIX; the process then ends
// with Windows' own status for a break.
#include "host/stop_signals.h"

#include <windows.h>

#include <utility>

namespace haldrun::host {

namespace {

constexpr UINT kBreakExitStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

std::function<void(const char*)>& stop_hook() {
  static auto* hook = new std::function<void(const char*)>;  // never destroyed: the handler may run at exit
  return *hook;
}

const char* event_name(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "the console's closing";
    default: return nullptr;
  }
}

BOOL WINAPI on_stop_event(DWORD event) {
  const char* name = event_name(event);
  if (!name) return FALSE;
  stop_hook()(name);
  ExitProcess(kBreakExitStatus);
}

}  // namespace

void watch_stop_signals(std::function<void(const char* name)> on_stop) {
  stop_hook() = std::move(on_stop);
  SetConsoleCtrlHandler(on_stop_event, TRUE);
}

}  // namespace haldrun::host
