// The run's one way out on failure, below everything else in the engine:
// abort_patch builds the text and throws it as a PatchAbort, which the
// entry point (the installer's, haldrun-pack apply's) catches.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/common/text_format.h"

namespace haldrun {

// Thrown by abort_patch; the entry point writes text and "\n" to stderr and
// exits kPatchAbortExitCode (engine/run.h). Every failure of a run leaves
// the engine so; the writing side that only haldrun-pack uses
// (engine/format/payload_*) throws std::runtime_error to the pack's own
// catch instead.
struct PatchAbort : std::runtime_error {
  explicit PatchAbort(std::string cp437_text) : std::runtime_error("patch aborted"), text(std::move(cp437_text)) {}
  std::string text;
};

[[noreturn]] void abort_patch(std::string_view format, FormatArgs args = {});

// A block of size bytes, or "out of memory".
std::unique_ptr<uint8_t[]> alloc_or_abort(size_t size);

}  // namespace haldrun
