// haldrun-install: the installer. Its payload travels behind this program in
// its own file; command-line arguments are ignored.
#include "console/console.h"
#include "console/menu.h"
#include "host/terminal.h"

int main() {
  using namespace haldrun;
  console::Console console(host::standard_input(), host::standard_output(), host::standard_error());
  return haldrun::console::run_installer(console);
}
