// What the installer does with an exception that nothing caught: one line
// on standard error with its text, then abort, as the C++ runtime's own
// handler does. Defined in the runtime's place, so that the linker leaves
// that handler out, and with it the name demangler it alone calls (45 KB
// of a bare installer of 1.1 MB). A runtime without that handler variable
// links its own beside this one and loses nothing.
#include <cstdlib>
#include <exception>
#include <string>

#include "host/terminal.h"

namespace {

[[noreturn]] void terminate_with_a_line() {
  std::string line = "haldrun-install: stopped by an unexpected error";
  if (std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      line += std::string(": ") + e.what();
    } catch (...) {}
  }
  haldrun::host::write_stream(haldrun::host::standard_error(), line + "\n");
  std::abort();
}

}  // namespace

namespace __cxxabiv1 {
extern std::terminate_handler __terminate_handler;
std::terminate_handler __terminate_handler = terminate_with_a_line;
}  // namespace __cxxabiv1
