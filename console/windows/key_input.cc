// read_key's input on Windows. A console gives key events, which become
// BIOS keys here (console_key_event.h); a pipe or a file gives bytes, which
// the terminal's decoder takes as on POSIX.
#include "console/key_input.h"

#include <windows.h>

#include <io.h>

#include "console/console_key_event.h"

namespace haldrun::console {

namespace {

HANDLE input_of(const Keyboard& keyboard) { return reinterpret_cast<HANDLE>(_get_osfhandle(keyboard.fd)); }

bool is_console(HANDLE input) {
  DWORD mode;
  return GetConsoleMode(input, &mode) != 0;
}

// The keys of one input event; a new window size wakes the owner.
void take_event(Keyboard& keyboard, const INPUT_RECORD& record) {
  if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
    if (keyboard.wake_fd >= 0 && keyboard.on_wake) keyboard.on_wake();
    return;
  }
  if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  std::string keys = bios_keys_for({key.wVirtualKeyCode, char32_t(key.uChar.UnicodeChar), key.dwControlKeyState});
  for (WORD i = 0; i < key.wRepeatCount; ++i) keyboard.keys += keys;
}

bool read_console(Keyboard& keyboard, HANDLE input, int timeout_ms) {
  DWORD wait = timeout_ms < 0 ? INFINITE : DWORD(timeout_ms);
  while (keyboard.keys.empty()) {
    if (WaitForSingleObject(input, wait) != WAIT_OBJECT_0) return false;
    INPUT_RECORD records[16];
    DWORD count = 0;
    if (!ReadConsoleInputW(input, records, 16, &count)) {
      keyboard.ended = true;
      return false;
    }
    for (DWORD i = 0; i < count; ++i) take_event(keyboard, records[i]);
  }
  return true;
}

// A pipe has no wait with a time limit: it is looked at every few
// milliseconds until bytes (or its end) are there. Other handles (a file)
// never keep a read waiting.
bool wait_for_bytes(HANDLE input, int timeout_ms) {
  if (timeout_ms < 0 || GetFileType(input) != FILE_TYPE_PIPE) return true;
  for (int waited = 0;; waited += 5) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
    if (waited >= timeout_ms) return false;
    Sleep(5);
  }
}

bool read_bytes(Keyboard& keyboard, HANDLE input, int timeout_ms) {
  if (!wait_for_bytes(input, timeout_ms)) return false;
  char buffer[256];
  DWORD n = 0;
  if (!ReadFile(input, buffer, sizeof buffer, &n, nullptr) || n == 0) {
    keyboard.ended = true;  // a closed pipe, the end of a file, a bad handle alike
    return false;
  }
  keyboard.undecoded.append(buffer, n);
  return true;
}

}  // namespace

bool read_more(Keyboard& keyboard, int timeout_ms) {
  HANDLE input = input_of(keyboard);
  if (is_console(input)) return read_console(keyboard, input, timeout_ms);
  return read_bytes(keyboard, input, timeout_ms);
}

}  // namespace haldrun::console
