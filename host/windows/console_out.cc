// The screen's bytes on a Windows console. The screen layer speaks a small
// set of terminal sequences (console/shadow_screen.cc lists them); here they
// become the console's own cell calls: text written into the cells of the
// window with WriteConsoleOutputCharacterW, which neither wraps the cursor
// nor scrolls, the cursor placed with SetConsoleCursorPosition and hidden
// with SetConsoleCursorInfo. Only the line feed goes through WriteConsoleW,
// so that the console scrolls as it does for any program. Positions count
// from the window's top: a console's buffer may be taller than its window.
#include "host/windows/console_out.h"

#include <windows.h>

#include <string>

#include "host/windows/wide.h"

namespace haldrun::host::windows {

namespace {

class ConsoleWriter {
 public:
  explicit ConsoleWriter(HANDLE h) : h_(h) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    ok_ = GetConsoleScreenBufferInfo(h, &info) != 0;
    if (!ok_) return;
    top_ = info.srWindow.Top;
    rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
    cols_ = info.srWindow.Right - info.srWindow.Left + 1;
    row_ = info.dwCursorPosition.Y - top_;
    col_ = info.dwCursorPosition.X;
    attributes_ = info.wAttributes;
  }
  bool ok() const { return ok_; }

  void text(std::wstring_view chars) {
    if (chars.empty()) return;
    if (col_ >= cols_) col_ = cols_ - 1;
    DWORD written = 0;
    WriteConsoleOutputCharacterW(h_, chars.data(), DWORD(chars.size()), here(), &written);
    col_ += int(chars.size());
  }
  void carriage_return() { col_ = 0; }
  void line_feed() {
    place_cursor();
    DWORD written = 0;
    WriteConsoleW(h_, L"\n", 1, &written, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h_, &info)) return;
    top_ = info.srWindow.Top;
    row_ = info.dwCursorPosition.Y - top_;
  }
  void bell() {
    DWORD written = 0;
    WriteConsoleW(h_, L"\a", 1, &written, nullptr);
  }
  void move(int row, int col) {
    row_ = row < 0 ? 0 : row >= rows_ ? rows_ - 1 : row;
    col_ = col < 0 ? 0 : col >= cols_ ? cols_ - 1 : col;
  }
  void clear() {
    DWORD done = 0;
    COORD origin{0, SHORT(top_)};
    FillConsoleOutputCharacterW(h_, L' ', DWORD(rows_ * cols_), origin, &done);
    FillConsoleOutputAttribute(h_, attributes_, DWORD(rows_ * cols_), origin, &done);
    move(0, 0);
  }
  void show_cursor(bool visible) {
    CONSOLE_CURSOR_INFO cursor;
    if (!GetConsoleCursorInfo(h_, &cursor)) return;
    cursor.bVisible = visible;
    SetConsoleCursorInfo(h_, &cursor);
  }
  void place_cursor() { SetConsoleCursorPosition(h_, here()); }

 private:
  COORD here() const { return {SHORT(col_ >= cols_ ? cols_ - 1 : col_), SHORT(top_ + row_)}; }

  HANDLE h_;
  bool ok_ = false;
  int top_ = 0, rows_ = 25, cols_ = 80, row_ = 0, col_ = 0;
  WORD attributes_ = 7;
};

// "ESC [ params final" at bytes[i]; the index after it.
size_t control_sequence(ConsoleWriter& out, std::string_view bytes, size_t i) {
  size_t start = i + 2, end = start;
  while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
  if (end >= bytes.size()) return bytes.size();
  std::string_view params = bytes.substr(start, end - start);
  char final = bytes[end];
  if (final == 'H') {
    size_t semicolon = params.find(';');
    int row = semicolon == std::string_view::npos ? 1 : std::atoi(std::string(params.substr(0, semicolon)).c_str());
    int col = semicolon == std::string_view::npos ? 1 : std::atoi(std::string(params.substr(semicolon + 1)).c_str());
    out.move(row - 1, col - 1);
  } else if (final == 'J' && params == "2") {
    out.clear();
  } else if ((final == 'l' || final == 'h') && params == "?25") {
    out.show_cursor(final == 'h');
  }
  return end + 1;
}

}  // namespace

bool is_console_output(HANDLE h) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return GetConsoleScreenBufferInfo(h, &info) != 0;
}

bool write_console(HANDLE h, std::string_view bytes) {
  ConsoleWriter out(h);
  if (!out.ok()) return false;
  size_t run = 0;
  auto flush_text = [&](size_t end) { out.text(to_wide(bytes.substr(run, end - run))); };
  for (size_t i = 0; i < bytes.size();) {
    char c = bytes[i];
    if (c != '\x1b' && c != '\r' && c != '\n' && c != '\a') {
      ++i;
      continue;
    }
    flush_text(i);
    if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') i = control_sequence(out, bytes, i);
    else {
      if (c == '\r') out.carriage_return();
      if (c == '\n') out.line_feed();
      if (c == '\a') out.bell();
      ++i;
    }
    run = i;
  }
  flush_text(bytes.size());
  out.place_cursor();
  return true;
}

}  // namespace haldrun::host::windows
