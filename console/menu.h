// The main menu, the install sequence and every ending through the menu.
#pragma once

#include <string_view>

#include "console/console.h"

namespace haldrun::console {

// Exit codes.
inline constexpr int kExitThroughMenu = 1;  // success, cancellation and "2" alike
inline constexpr int kExitRunFailed = 255;
inline constexpr int kExitBreak = 130;  // end of input at a key wait

void show_menu(Console& console);
// Waits for "1" or "2" and follows it to the end; the result is the exit code.
int run_menu(Console& console);

enum class SequenceEnd { installed, cancelled, run_failed };
// The prompt, then the patch run with its progress on a cleared screen.
SequenceEnd install_sequence(Console& console);

// The start's video mode back (a cleared screen), the outcome line at the
// top left; the result is the exit code, 1.
int leave_program(Console& console, std::string_view outcome_line);

// The whole program on the given streams; the result is the exit code.
int run_installer(Console& console);

}  // namespace haldrun::console
