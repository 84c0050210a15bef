// The one way a haldrun-pack command fails: a PackError whose text is the
// whole line for stderr. Each command catches it at its top.
#pragma once

#include <stdexcept>
#include <string>

namespace haldrun::pack {

struct PackError : std::runtime_error {
  explicit PackError(const std::string& text) : std::runtime_error(text) {}
};

// Exit code when the work itself fails (or verify says no).
constexpr int kWorkFailed = 1;

}  // namespace haldrun::pack
