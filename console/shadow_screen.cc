// Every escape sequence this layer sends to a terminal (and only to one):
//   ESC [ H          cursor to the top left        (with ESC [ 2 J: a mode set)
//   ESC [ 2 J        erase the whole screen
//   ESC [ r ; c H    cursor to row r, column c, counted from 1
//   ESC [ ? 25 l     hide the cursor (the cursor stands off the screen)
//   ESC [ ? 25 h     show it again
//   CR LF            on the terminal's last row only, to scroll it on purpose
//   BEL              a "\a" written by the program
// No alternate screen, no colours, no queries. The notice of a terminal too
// small for the screen (size_notice.cc) uses the same sequences.
#include "console/shadow_screen.h"

#include <algorithm>
#include <cstring>

#include "host/text_out.h"

namespace haldrun::console {

namespace {

constexpr uint8_t kBlank = ' ';
constexpr int kTabWidth = 8;
constexpr int kLargestGap = 6;  // unchanged cells rewritten rather than skipped by a move

}  // namespace

void append_move(std::string& out, int terminal_row, int column) {
  if (terminal_row == 0 && column == 0) {
    out += "\x1b[H";
    return;
  }
  out += "\x1b[" + std::to_string(terminal_row + 1) + ";" + std::to_string(column + 1) + "H";
}

ShadowScreen::ShadowScreen(int terminal_rows, int terminal_cols)
    : terminal_rows_(std::max(1, terminal_rows)),
      terminal_cols_(std::max(1, terminal_cols)),
      shown_rows_(std::min(terminal_rows_, kScreenRows)) {
  std::memset(cells_, kBlank, sizeof cells_);
  std::memset(shown_, kBlank, sizeof shown_);
}

void ShadowScreen::clear() {
  std::memset(cells_, kBlank, sizeof cells_);
  cursor_col_ = cursor_row_ = 0;
  view_top_ = 0;
  followed_row_ = 0;
  scrolled_lines_ = 0;
  clear_pending_ = true;
}

void ShadowScreen::move_cursor(int column, int row) {
  cursor_col_ = column & 0xFF;
  cursor_row_ = row & 0xFF;
}

void ShadowScreen::write(std::string_view cp437) {
  for (char ch : cp437) {
    auto c = uint8_t(ch);
    switch (c) {
      case '\n':
        cursor_col_ = 0;
        line_feed();
        break;
      case '\r': cursor_col_ = 0; break;
      case '\b':
        if (cursor_col_ > 0) --cursor_col_;
        break;
      case '\a': ++bells_; break;
      case '\t':
        do put(kBlank);
        while (cursor_col_ % kTabWidth != 0);
        break;
      default: put(c);
    }
  }
}

void ShadowScreen::write_glyphs(std::string_view cp437) {
  for (char ch : cp437) put(uint8_t(ch));
}

void ShadowScreen::write_lines(std::string_view cp437) {
  for (size_t i = 0; i < cp437.size(); ++i) {
    char c = cp437[i];
    if (c == host::kNameByteMark && i + 1 < cp437.size()) continue;
    if (!host::run_line_end_at(cp437, i)) {
      put(uint8_t(c));
    } else if (c == '\n') {
      cursor_col_ = 0;
      line_feed();
    }
  }
}

void ShadowScreen::put(uint8_t c) {
  // Off the screen (the parked cursor) a character is lost, as under the
  // last row of a real screen.
  if (cursor_row_ < kScreenRows && cursor_col_ < kScreenColumns) {
    cells_[cursor_row_][cursor_col_] = c;
    keep_row_in_view(cursor_row_);
  }
  if (++cursor_col_ >= kScreenColumns) {
    cursor_col_ = 0;
    line_feed();
  }
}

void ShadowScreen::line_feed() {
  if (cursor_row_ == kScreenRows - 1) scroll_up();
  else if (cursor_row_ < 0xFF) ++cursor_row_;
}

void ShadowScreen::scroll_up() {
  std::memmove(cells_[0], cells_[1], sizeof cells_ - sizeof cells_[0]);
  std::memset(cells_[kScreenRows - 1], kBlank, sizeof cells_[0]);
  ++scrolled_lines_;
}

void ShadowScreen::keep_row_in_view(int row) {
  followed_row_ = row;
  if (row >= view_top_ + shown_rows_) view_top_ = row - shown_rows_ + 1;
  if (row < view_top_) view_top_ = row;
}

void ShadowScreen::resize(int terminal_rows, int terminal_cols) {
  terminal_rows_ = std::max(1, terminal_rows);
  terminal_cols_ = std::max(1, terminal_cols);
  shown_rows_ = std::min(terminal_rows_, kScreenRows);
  // The view a terminal of this size would have had: from the top, down to
  // the row last written or stood on. A view moved down for a smaller
  // terminal (the menu's last row on 20 rows) must not stay moved.
  view_top_ = 0;
  keep_row_in_view(followed_row_);
  redraw_all();
}

void ShadowScreen::redraw_all() { redraw_pending_ = true; }

std::string ShadowScreen::frame(bool follow_cursor) {
  std::string out;
  if (follow_cursor && cursor_row_ < kScreenRows) keep_row_in_view(cursor_row_);
  if (clear_pending_ || redraw_pending_) start_afresh(out);
  else scroll_terminal(out);
  for (int r = 0; r < shown_rows_; ++r) append_row_changes(out, r);
  for (; bells_ > 0; --bells_) out += '\a';
  append_cursor(out);
  return out;
}

// A blank terminal, to be drawn from the top: after a mode set, or when
// what it showed is lost (a new size, another picture drawn over it).
void ShadowScreen::start_afresh(std::string& out) {
  out += "\x1b[H\x1b[2J";
  std::memset(shown_, kBlank, sizeof shown_);
  term_row_ = term_col_ = 0;
  shown_top_ = view_top_;
  scrolled_lines_ = 0;
  // After a redraw nothing is known of the cursor's visibility either.
  if (redraw_pending_) term_cursor_known_ = false;
  clear_pending_ = redraw_pending_ = false;
}

void ShadowScreen::scroll_terminal(std::string& out) {
  // The terminal scrolls by what the screen scrolled plus what the view moved.
  int shift = scrolled_lines_ + (view_top_ - shown_top_);
  // Scrolling the terminal itself only works when its last row is ours.
  if (shift > 0 && shift < shown_rows_ && terminal_rows_ == shown_rows_) {
    move_terminal_cursor(out, shown_rows_ - 1, 0);
    for (int i = 0; i < shift; ++i) out += "\r\n";
    shift_shown_rows(shift);
  }
  scrolled_lines_ = 0;
  shown_top_ = view_top_;
}

void ShadowScreen::shift_shown_rows(int lines) {
  std::memmove(shown_[0], shown_[lines], sizeof shown_[0] * size_t(shown_rows_ - lines));
  for (int r = shown_rows_ - lines; r < shown_rows_; ++r) std::memset(shown_[r], kBlank, sizeof shown_[r]);
}

// The cells of one terminal row that differ from what it shows, as runs.
void ShadowScreen::append_row_changes(std::string& out, int terminal_row) {
  const uint8_t* want = cells_[view_top_ + terminal_row];
  uint8_t* have = shown_[terminal_row];
  int width = std::min(kScreenColumns, terminal_cols_);
  int col = 0;
  while (col < width) {
    if (want[col] == have[col]) {
      ++col;
      continue;
    }
    int end = col + 1;  // the run ends after kLargestGap unchanged cells
    for (int same = 0; end < width && same <= kLargestGap; ++end) same = want[end] == have[end] ? same + 1 : 0;
    while (want[end - 1] == have[end - 1]) --end;
    if (term_row_ != terminal_row || term_col_ != col) append_move(out, terminal_row, col);
    for (int c = col; c < end; ++c) {
      out += host::glyph_utf8(want[c]);
      have[c] = want[c];
    }
    term_row_ = terminal_row;
    // On the last column the terminal holds its cursor in a pending wrap.
    term_col_ = end < terminal_cols_ ? end : -1;
    col = end;
  }
}

void ShadowScreen::move_terminal_cursor(std::string& out, int terminal_row, int column) {
  if (term_row_ == terminal_row && term_col_ == column) return;
  append_move(out, terminal_row, column);
  term_row_ = terminal_row;
  term_col_ = column;
}

void ShadowScreen::append_cursor(std::string& out) {
  int row = cursor_row_ - view_top_;
  bool visible = cursor_row_ < kScreenRows && row >= 0 && row < shown_rows_ &&
                 cursor_col_ < std::min(kScreenColumns, terminal_cols_);
  if (visible) move_terminal_cursor(out, row, cursor_col_);
  if (visible != term_cursor_visible_ || !term_cursor_known_) out += visible ? "\x1b[?25h" : "\x1b[?25l";
  term_cursor_visible_ = visible;
  term_cursor_known_ = true;
}

std::string ShadowScreen::leave_for_shell() const {
  int lowest = -1;
  for (int r = 0; r < shown_rows_; ++r)
    if (std::any_of(shown_[r], shown_[r] + kScreenColumns, [](uint8_t c) { return c != kBlank; })) lowest = r;
  int row = lowest + 1;
  std::string out = "\x1b[?25h";
  if (row < terminal_rows_) {
    append_move(out, row, 0);
  } else {  // text on the last row: a new line for the shell
    append_move(out, terminal_rows_ - 1, 0);
    out += "\r\n";
  }
  return out;
}

}  // namespace haldrun::console
