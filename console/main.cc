// haldrun-install: the installer. Its payload travels behind this program in
// its own file; command-line arguments are ignored.
#include <unistd.h>

#include "console/console.h"
#include "console/menu.h"

int main() {
  haldrun::console::Console console(STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO);
  return haldrun::console::run_installer(console);
}
