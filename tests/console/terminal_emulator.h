// A real terminal emulator (libvterm) fed with a program's output, read back
// cell by cell: what a user would see.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace haldrun::testing {

class TerminalEmulator {
 public:
  TerminalEmulator(int rows, int cols);
  ~TerminalEmulator();
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  void feed(std::string_view bytes);
  // The window made rows x cols, as a user drags it; the cells that fit stay.
  void resize(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The characters of count cells from (row, column), as UTF-8; an empty
  // cell is a space.
  std::string text(int row, int column, int count) const;
  std::string row(int row) const { return text(row, 0, cols_); }
  bool row_is_blank(int row) const;
  // Every row, numbered, for failure messages.
  std::string dump() const;

  int cursor_row() const;
  int cursor_column() const;
  bool cursor_visible() const { return cursor_visible_; }
  // Lines the screen pushed off its top so far.
  int lines_scrolled_off() const { return scrolled_off_; }

 private:
  int rows_, cols_;
  VTerm* vt_;
  VTermScreen* screen_;
  bool cursor_visible_ = true;
  int scrolled_off_ = 0;

  friend struct EmulatorCallbacks;
};

}  // namespace haldrun::testing
