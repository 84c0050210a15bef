// What the run tells: its progress, and its one way out on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/common/text_format.h"

namespace haldrun {

struct RunState;

// The formatted text to the run's standard output, no line end added.
void print_progress(RunState& run, std::string_view format, FormatArgs args = {});

// Thrown by abort_patch; the entry point writes text and "\n" to stderr and
// exits kPatchAbortExitCode. Nothing else leaves the engine on failure.
constexpr int kPatchAbortExitCode = 255;
struct PatchAbort : std::runtime_error {
  explicit PatchAbort(std::string cp437_text) : std::runtime_error("patch aborted"), text(std::move(cp437_text)) {}
  std::string text;
};

[[noreturn]] void abort_patch(std::string_view format, FormatArgs args = {});

// A block of size bytes, or "out of memory".
std::unique_ptr<uint8_t[]> alloc_or_abort(size_t size);

}  // namespace haldrun
