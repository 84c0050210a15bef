// The one way a haldrun-pack command fails: a PackError whose text is the
// whole line for stderr. main() catches it, for every command.
#pragma once

#include <stdexcept>
#include <string>

namespace haldrun::pack {

struct PackError : std::runtime_error {
  explicit PackError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace haldrun::pack
