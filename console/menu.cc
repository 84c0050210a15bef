#include "console/menu.h"

#include "console/texts.h"

namespace haldrun::console {

namespace {
constexpr uint8_t kChoiceInstall = '1';
constexpr uint8_t kChoiceLeave = '2';
}  // namespace

void show_menu(Console& console) {
  Screen& screen = console.screen;
  print_centered(screen, texts::kBoxTop, 3);
  for (int16_t row = 4; row <= 13; ++row) print_centered(screen, texts::kBoxSide, row);
  print_centered(screen, texts::kBoxDivider, 7);
  print_centered(screen, texts::kBoxBottom, 14);
  print_centered(screen, texts::kTitle, 5);
  print_centered(screen, texts::kChoiceInstall, 9);
  print_centered(screen, texts::kChoiceLeave, 11);
  print_centered(screen, texts::kCredit, 23);
  set_cursor(screen, 40, 40, 0);  // under the screen: no cursor while waiting
}

int run_menu(Console& console) {
  show_menu(console);
  // Each byte on its own: the 0 of an extended key is skipped, and its
  // second byte may be a choice (Alt+N is "1", Alt+M is "2").
  uint8_t key;
  do key = wait_for_key(console);
  while (key != kChoiceInstall && key != kChoiceLeave);
  if (key == kChoiceLeave) return leave_program(console, texts::kLeft);
  switch (install_sequence(console)) {
    case SequenceEnd::installed: return leave_program(console, texts::kInstalled);
    case SequenceEnd::cancelled: return leave_program(console, texts::kCancelled);
    case SequenceEnd::run_failed: break;
  }
  return kExitRunFailed;  // the progress and the error stay on the screen
}

}  // namespace haldrun::console
