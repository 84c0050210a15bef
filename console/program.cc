// The program flow around the menu: the install sequence, the endings, and
// the raw terminal that lasts from before the first screen to the last.

#include "console/menu.h"
#include "console/prompt.h"
#include "engine/run/commands.h"
#include "engine/run/run_state.h"
#include "host/terminal.h"

namespace haldrun::console {

namespace {

// The patch run's view of the console: its progress on the screen, its
// error on standard error, its final key from the keyboard.
class ConsoleRunIO : public RunIO {
 public:
  explicit ConsoleRunIO(Console& console) : console_(console) {}
  void progress(std::string_view text) override { put_run_text(console_.screen, text); }
  void error(std::string_view text) override { put_error(console_.screen, text); }
  void wait_key() override { wait_for_key(console_); }

 private:
  Console& console_;
};

}  // namespace

SequenceEnd install_sequence(Console& console) {
  if (!ask_destination(console, console.destination)) return SequenceEnd::cancelled;
  set_video_mode(console.screen, kTextMode80x25);
  set_unbuffered(console.screen);
  ConsoleRunIO io(console);
  // Finds the own file, runs the payload to its end and waits for the key
  // after the key prompt.
  int result = execute_payload(io, console.destination, console.payload_path);
  return result == 0 ? SequenceEnd::installed : SequenceEnd::run_failed;
}

int leave_program(Console& console, std::string_view outcome_line) {
  set_video_mode(console.screen, console.saved_video_mode);
  put_text(console.screen, outcome_line);
  return kExitThroughMenu;
}

int run_installer(Console& console) {
  host::install_break_handlers();
  // Raw before anything is drawn: keys typed from now on are not echoed
  // over the menu, and those typed already stay for it.
  host::RawModeGuard raw_mode(console.keyboard.input);
  // A key wait draws a new window size, or the screen after a stop, at once;
  // the run at its next text.
  console.keyboard.wake = follow_window_size(console.screen);
  console.keyboard.on_wake = [&screen = console.screen] { flush_screen(screen); };
  int exit_code;
  try {
    console.saved_video_mode = get_video_mode(console.screen);
    set_video_mode(console.screen, kTextMode80x25);
    exit_code = run_menu(console);
  } catch (const InputEnded&) {
    exit_code = kExitBreak;  // no outcome line; the screen stays as it was
  }
  raw_mode.restore();
  hand_over_screen(console.screen);
  return exit_code;
}

}  // namespace haldrun::console
