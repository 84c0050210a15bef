/*
 * Bytes passed to feed go straight into a libvterm instance, whose screen layer holds the cells
 * that text, row and dump read back as UTF-8. The cursor's position is asked of libvterm's state
 * layer at each call, whereas its visibility and the count of scrolled lines arrive only through
 * callbacks, which store them in the emulator. The constructor therefore sets the callbacks before
 * the first reset, and the destructor frees the one handle that owns both layers.
 */
#include "terminal_emulator.h"

#include <vterm.h>

#include <string>

#include "host/cp437.h"

namespace haldrun::testing {

// libvterm's callbacks, with the emulator as their user pointer.
struct EmulatorCallbacks {
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<TerminalEmulator*>(user)->cursor_visible_ = value->boolean != 0;
    return 1;
  }
  static int sb_pushline(int, const VTermScreenCell*, void* user) {
    ++static_cast<TerminalEmulator*>(user)->scrolled_off_;
    return 1;
  }
};

TerminalEmulator::TerminalEmulator(int rows, int cols) : rows_(rows), cols_(cols), vt_(vterm_new(rows, cols)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table rather than a copy, so the table must outlive every
  // emulator; being static and the same for all, it can be shared.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks c{};
    c.settermprop = EmulatorCallbacks::settermprop;
    c.sb_pushline = EmulatorCallbacks::sb_pushline;
    return c;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The reset prepares the screen for its first input; run after the callbacks are set, it can
  // already report the cursor's state to this object.
  vterm_screen_reset(screen_, 1);
}

TerminalEmulator::~TerminalEmulator() { vterm_free(vt_); }

void TerminalEmulator::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
}

void TerminalEmulator::resize(int rows, int cols) {
  vterm_set_size(vt_, rows, cols);
  rows_ = rows;
  cols_ = cols;
}

std::string TerminalEmulator::text(int row, int column, int count) const {
  std::string out;
  // Cells past the right edge are left out, not padded: text(0, 78, 5) on 80 columns gives two
  // cells.
  for (int c = column; c < column + count && c < cols_; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row, c}, &cell);
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    // A cell holds a base character and its combining marks, ended by a zero unless the array is
    // full.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) host::append_utf8(out, cell.chars[i]);
  }
  return out;
}

bool TerminalEmulator::row_is_blank(int r) const { return row(r).find_first_not_of(' ') == std::string::npos; }

std::string TerminalEmulator::dump() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) {
    std::string number = std::to_string(r);
    out += std::string(3 - number.size(), ' ') + number + "|" + row(r) + "|\n";
  }
  out += "cursor row " + std::to_string(cursor_row()) + " column " + std::to_string(cursor_column()) +
         (cursor_visible_ ? " shown\n" : " hidden\n");
  return out;
}

int TerminalEmulator::cursor_row() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int TerminalEmulator::cursor_column() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

}  // namespace haldrun::testing
