// The text screen's operations on standard output: escape sequences and
// the shadow screen when it is a terminal, the bare texts when it is not.
// Texts are CP437 and reach standard output as UTF-8. The escape sequences sent are
// listed at the top of shadow_screen.cc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/shadow_screen.h"
#include "host/file.h"

namespace haldrun::console {

struct Screen {
  // Looks at out and err: terminals or not, the same one, how big.
  Screen(host::NativeHandle out, host::NativeHandle err);

  host::NativeHandle out;
  host::NativeHandle err;
  bool terminal;          // out is a terminal: the only case with escapes
  bool errors_on_screen;  // err is that same terminal
  bool unbuffered = false;
  host::NativeHandle window_watch = host::kNoHandle;  // readable when the terminal's size changed
  bool notice_shown = false;                          // the terminal shows the size notice instead
  bool drawn_at_any_size = false;                     // the last picture: no notice any more
  ShadowScreen shadow;
  std::string pending;  // the bare texts not yet written (no terminal)
};

// The text mode the program sets, and what get_video_mode reports: the
// terminal has only the one mode, and setting it clears the screen.
inline constexpr uint16_t kTextMode80x25 = 3;

uint16_t get_video_mode(Screen& screen);
// Clears the screen and puts the cursor, shown, at the top left.
void set_video_mode(Screen& screen, uint16_t mode);
// A terminal shows a single page: nothing to do.
void select_display_page(Screen& screen, uint8_t page);
void set_cursor(Screen& screen, uint8_t column, uint8_t row, uint8_t page);
// A text of n characters ("\n" counted), n <= 80, starts at column
// (81 - n) / 2 of row; a longer one where the cursor stands.
void print_centered(Screen& screen, std::string_view text, int16_t row);

// Text at the cursor, as the console writes it ("\n" ends a line).
void put_text(Screen& screen, std::string_view text);
// A text of the patch run, which comes from its payload: "\n" (or "\r\n")
// ends a line, every other control byte is drawn as its glyph.
void put_run_text(Screen& screen, std::string_view text);
// The edit field: each byte drawn as its character, controls included, so
// that no stored key moves the cursor or breaks the box.
void put_field(Screen& screen, std::string_view text);

// On a terminal: from now on a change of its size, or a continue after a
// stop, draws the screen again at the next flush, or the size notice while
// it is too small (size_notice.h).
// The result is what a key wait watches to flush meanwhile; none on a pipe.
host::NativeHandle follow_window_size(Screen& screen);

// From here on every text is written at once (the patch run's progress).
void set_unbuffered(Screen& screen);
// Brings the terminal up to date (before a key wait, before leaving).
void flush_screen(Screen& screen);
// A patch run's error text on standard error, after the progress written so
// far, with its control bytes as in put_run_text; on the screen's own
// terminal it is drawn like the rest.
void put_error(Screen& screen, std::string_view text);
// Leaves the terminal to the shell: cursor shown, under the last text. The
// last picture is drawn whatever the size, cut to the terminal, so that an
// error or the outcome line stays readable.
void hand_over_screen(Screen& screen);

}  // namespace haldrun::console
