// What a terminal too small for the screens shows in their place: a notice
// that says how big the window must be. The screen itself is kept and drawn
// again once the window is big enough.
#pragma once

#include <string>

namespace haldrun::console {

// The menu and the prompt use rows 0 to 23 of all 80 columns.
inline constexpr int kNeededColumns = 80;
inline constexpr int kNeededRows = 24;

inline bool too_small(int terminal_rows, int terminal_cols) {
  return terminal_rows < kNeededRows || terminal_cols < kNeededColumns;
}

// The bytes that clear the terminal and show the notice from its top left,
// broken between words to fit cols (a word longer than a row is cut), as
// many lines as rows hold, the cursor hidden.
std::string size_notice_frame(int terminal_rows, int terminal_cols);

// What a break leaves over the notice for the shell: a cleared terminal,
// the cursor shown at its top left.
inline constexpr char kLeaveOverNotice[] = "\x1b[H\x1b[2J\x1b[?25h";

}  // namespace haldrun::console
