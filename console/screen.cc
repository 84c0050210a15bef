#include "console/screen.h"

#include "console/size_notice.h"
#include "host/cp437.h"
#include "host/terminal.h"
#include "host/text_out.h"

namespace haldrun::console {

namespace {

ShadowScreen shadow_for(host::NativeHandle out) {
  auto size = host::window_size(out);
  if (!size) return ShadowScreen(kScreenRows, kScreenColumns);
  return ShadowScreen(size->rows, size->cols);
}

void write_bytes(host::NativeHandle stream, const std::string& bytes) {
  if (!bytes.empty()) host::write_stream(stream, bytes);
}

void take_new_size(Screen& screen) {
  if (screen.window_watch == host::kNoHandle || !host::window_changed(screen.window_watch)) return;
  if (auto size = host::window_size(screen.out)) screen.shadow.resize(size->rows, size->cols);
  else screen.shadow.redraw_all();
  screen.notice_shown = false;  // its lines are wrapped for the old size
}

// Once per size: the notice drawn over whatever the terminal showed.
void show_size_notice(Screen& screen, host::NativeHandle stream) {
  if (screen.notice_shown) return;
  host::set_leave_bytes(screen.out, kLeaveOverNotice);
  write_bytes(stream, size_notice_frame(screen.shadow.terminal_rows(), screen.shadow.terminal_cols()));
  screen.shadow.redraw_all();
  screen.notice_shown = true;
}

// Draws the shadow screen's changes on stream, or the size notice, and keeps
// the break handler's parting bytes in step with what the terminal shows:
// they are set before the frame goes out, so a break that comes as soon as
// the frame is seen finds them.
void show_frame(Screen& screen, host::NativeHandle stream) {
  take_new_size(screen);
  if (!screen.drawn_at_any_size && too_small(screen.shadow.terminal_rows(), screen.shadow.terminal_cols())) {
    show_size_notice(screen, stream);
    return;
  }
  screen.notice_shown = false;
  std::string frame = screen.shadow.frame(true);
  host::set_leave_bytes(screen.out, screen.shadow.leave_for_shell());
  write_bytes(stream, frame);
}

void after_write(Screen& screen) {
  if (screen.unbuffered) flush_screen(screen);
}

// A text drawn into the shadow screen on a terminal, or made UTF-8 for a
// pipe, each by the rule of its kind.
void put(Screen& screen, std::string_view text, void (ShadowScreen::*draw)(std::string_view),
         std::string (*as_utf8)(std::string_view)) {
  if (screen.terminal) (screen.shadow.*draw)(text);
  else screen.pending += as_utf8(text);
  after_write(screen);
}

}  // namespace

Screen::Screen(host::NativeHandle out_, host::NativeHandle err_)
    : out(out_),
      err(err_),
      terminal(host::is_terminal(out_)),
      errors_on_screen(host::same_terminal(out_, err_)),
      shadow(shadow_for(out_)) {}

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

void put_text(Screen& screen, std::string_view text) { put(screen, text, &ShadowScreen::write, host::cp437_to_utf8); }

void put_run_text(Screen& screen, std::string_view text) {
  put(screen, text, &ShadowScreen::write_lines, host::shown_lines_utf8);
}

void put_field(Screen& screen, std::string_view text) {
  put(screen, text, &ShadowScreen::write_glyphs, host::cp437_to_utf8);
}

host::NativeHandle follow_window_size(Screen& screen) {
  if (!screen.terminal) return host::kNoHandle;
  screen.window_watch = host::watch_window_changes();
  // A change since the screen first asked went unseen.
  auto size = host::window_size(screen.out);
  if (size && (size->rows != screen.shadow.terminal_rows() || size->cols != screen.shadow.terminal_cols()))
    screen.shadow.resize(size->rows, size->cols);
  return screen.window_watch;
}

void set_unbuffered(Screen& screen) {
  screen.unbuffered = true;
  flush_screen(screen);
}

void flush_screen(Screen& screen) {
  if (screen.terminal) {
    show_frame(screen, screen.out);
  } else {
    write_bytes(screen.out, screen.pending);
    screen.pending.clear();
  }
}

void put_error(Screen& screen, std::string_view text) {
  if (screen.errors_on_screen) {
    screen.shadow.write_lines(text);
    show_frame(screen, screen.err);
    return;
  }
  flush_screen(screen);
  host::write_shown_lines(screen.err, text);
}

void hand_over_screen(Screen& screen) {
  screen.drawn_at_any_size = true;
  flush_screen(screen);
  if (screen.terminal) write_bytes(screen.out, screen.shadow.leave_for_shell());
}

}  // namespace haldrun::console
