// The 80 x 25 text screen as the program sees it, kept in memory and shown
// on a terminal of any height by absolute cursor moves. A "\n" is never
// written on the terminal's last row by accident, so a 24-row terminal
// does not scroll the menu; when the run's progress lines pass the last
// row, the layer scrolls the terminal itself, one line at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace haldrun::console {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// The absolute cursor move to a cell of the terminal, counted from 0.
void append_move(std::string& out, int terminal_row, int column);

class ShadowScreen {
 public:
  // The terminal's size; the screen's rows 0 to 24 are shown in at most
  // min(rows, 25) rows, its columns 0 to 79 in at most cols columns.
  ShadowScreen(int terminal_rows, int terminal_cols);

  // A mode set: the screen cleared, the cursor at column 0, row 0, shown.
  void clear();
  // Low 8 bits taken; a cell off the 80 x 25 screen hides the cursor.
  void move_cursor(int column, int row);
  // Text from the cursor on, as DOS writes it to the text screen: "\n" moves to
  // column 0 of the next row (scrolling the screen on row 24), "\r", "\b",
  // "\t" and "\a" act, other bytes are characters.
  void write(std::string_view cp437);
  // Every byte as the character the code page draws for it, controls too.
  void write_glyphs(std::string_view cp437);
  // A text whose only control is the line end, "\n" or "\r\n" (the patch
  // run's texts): every other byte is drawn as its glyph, never acted on.
  void write_lines(std::string_view cp437);

  // The terminal is now rows x cols; the next frame draws it afresh.
  void resize(int terminal_rows, int terminal_cols);
  // What the terminal shows is lost (something else was drawn over it): the
  // next frame clears it and draws every cell.
  void redraw_all();
  int terminal_rows() const { return terminal_rows_; }
  int terminal_cols() const { return terminal_cols_; }

  // The bytes that bring the terminal from what it shows to this screen,
  // cursor included. follow_cursor: when the cursor stands on a row of the
  // screen below what the terminal shows, scroll it into view.
  std::string frame(bool follow_cursor);
  // After frame(): the bytes that hand the terminal to a shell, with the
  // cursor shown at the start of the row under the last drawn text.
  std::string leave_for_shell() const;

  int cursor_column() const { return cursor_col_; }
  int cursor_row() const { return cursor_row_; }
  uint8_t cell(int column, int row) const { return cells_[row][column]; }
  int first_shown_row() const { return view_top_; }

 private:
  void put(uint8_t c);
  void line_feed();
  void start_afresh(std::string& out);
  void scroll_terminal(std::string& out);
  void scroll_up();
  void keep_row_in_view(int row);
  void append_row_changes(std::string& out, int terminal_row);
  void append_cursor(std::string& out);
  void move_terminal_cursor(std::string& out, int terminal_row, int column);
  void shift_shown_rows(int lines);

  int terminal_rows_, terminal_cols_;
  int shown_rows_;  // min(terminal_rows_, 25)
  uint8_t cells_[kScreenRows][kScreenColumns];
  int cursor_col_ = 0, cursor_row_ = 0;
  int view_top_ = 0;      // the screen row on the terminal's first row
  int followed_row_ = 0;  // the row the view was last asked to show

  // What the terminal shows, as of the last frame.
  uint8_t shown_[kScreenRows][kScreenColumns];
  int shown_top_ = 0;
  int term_row_ = -1, term_col_ = -1;  // its cursor; -1: unknown
  bool term_cursor_visible_ = true;
  bool term_cursor_known_ = true;
  bool clear_pending_ = false;
  bool redraw_pending_ = false;
  int scrolled_lines_ = 0;  // screen scrolls since the last frame
  int bells_ = 0;
};

}  // namespace haldrun::console
