// The one way a haldrun-pack command fails: a PackError whose text is the
// whole line for stderr. main() catches it, for every command.
#pragma once

#include <stdexcept>
#include <string>

#include "host/error.h"

namespace haldrun::pack {

struct PackError : std::runtime_error {
  explicit PackError(const std::string& text) : std::runtime_error(text) {}
};

// "<what> '<shown>': <reason>", the reason that of the host call that failed
// last; shown is the path as the user named it.
[[noreturn]] inline void fail(const std::string& what, const std::string& shown) {
  throw PackError(what + " '" + shown + "': " + host::last_error().reason());
}

}  // namespace haldrun::pack
