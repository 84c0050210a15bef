#include "console/screen.h"

#include "host/cp437.h"
#include "host/disk.h"
#include "host/terminal.h"
#include "host/text_out.h"

namespace haldrun::console {

namespace {

ShadowScreen shadow_for(int out_fd) {
  auto size = host::window_size(out_fd);
  if (!size) return ShadowScreen(kScreenRows, kScreenColumns);
  return ShadowScreen(size->rows, size->cols);
}

void write_bytes(int fd, const std::string& bytes) {
  if (!bytes.empty()) host::write_all(fd, bytes.data(), bytes.size());
}

// Draws the shadow screen's changes on fd, and keeps the break handler's
// parting bytes in step with what the terminal now shows.
void show_frame(Screen& screen, int fd) {
  write_bytes(fd, screen.shadow.frame(true));
  host::set_leave_bytes(screen.out_fd, screen.shadow.leave_for_shell());
}

void after_write(Screen& screen) {
  if (screen.unbuffered) flush_screen(screen);
}

}  // namespace

Screen::Screen(int out_fd_, int err_fd_)
    : out_fd(out_fd_),
      err_fd(err_fd_),
      terminal(host::is_terminal(out_fd_)),
      errors_on_screen(host::same_terminal(out_fd_, err_fd_)),
      shadow(shadow_for(out_fd_)) {}

uint16_t get_video_mode(Screen&) { return kTextMode80x25; }

void set_video_mode(Screen& screen, uint16_t) {
  if (screen.terminal) screen.shadow.clear();
  after_write(screen);
}

void select_display_page(Screen&, uint8_t) {}

void set_cursor(Screen& screen, uint8_t column, uint8_t row, uint8_t) {
  if (screen.terminal) screen.shadow.move_cursor(column, row);
  after_write(screen);
}

void print_centered(Screen& screen, std::string_view text, int16_t row) {
  size_t length = text.size();  // one byte per character, "\n" included
  if (length <= 80) {
    select_display_page(screen, 0);
    set_cursor(screen, uint8_t((81 - length) / 2), uint8_t(row), 0);
  }
  put_text(screen, text);
}

void put_text(Screen& screen, std::string_view text) {
  if (screen.terminal)
    screen.shadow.write(text);
  else
    screen.pending += host::cp437_to_utf8(text);
  after_write(screen);
}

void put_field(Screen& screen, std::string_view text) {
  if (screen.terminal)
    screen.shadow.write_glyphs(text);
  else
    screen.pending += host::cp437_to_utf8(text);
  after_write(screen);
}

void set_unbuffered(Screen& screen) {
  screen.unbuffered = true;
  flush_screen(screen);
}

void flush_screen(Screen& screen) {
  if (screen.terminal) {
    show_frame(screen, screen.out_fd);
  } else {
    write_bytes(screen.out_fd, screen.pending);
    screen.pending.clear();
  }
}

void put_error(Screen& screen, std::string_view text) {
  if (screen.errors_on_screen) {
    screen.shadow.write(text);
    show_frame(screen, screen.err_fd);
    return;
  }
  flush_screen(screen);
  host::write_text(screen.err_fd, text);
}

void hand_over_screen(Screen& screen) {
  flush_screen(screen);
  if (screen.terminal) write_bytes(screen.out_fd, screen.shadow.leave_for_shell());
}

}  // namespace haldrun::console
