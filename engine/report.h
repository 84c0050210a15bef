// The run's formatter, its progress output and its one way out on failure.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/file.h"

namespace haldrun {

struct RunState;

// One argument of a format: a text for %s, an unsigned number for %d.
struct FormatArg {
  FormatArg(std::string_view t) : text(t) {}
  FormatArg(const std::string& t) : text(t) {}
  FormatArg(const char* t) : text(t) {}
  FormatArg(uint32_t n) : is_number(true), number(n) {}
  bool is_number = false;
  std::string_view text;
  uint32_t number = 0;
};
using FormatArgs = std::initializer_list<FormatArg>;

// The decimal digits of v: no sign, no leading zeros.
std::string format_decimal(uint32_t v);

// Plain bytes, %s and %d, and %N: a name, written as %s is but with each of
// its line-end bytes marked (host::kNameByteMark), so it stays one line.
// "%%" writes "%", "%x" writes "x", a trailing "%" is dropped, and a
// directive with no argument left writes nothing.
std::string format_text(std::string_view format, FormatArgs args = {});

// The formatted text to the run's standard output, no line end added.
void print_progress(RunState& run, std::string_view format, FormatArgs args = {});

// Thrown by abort_patch; the entry point writes text and "\n" to stderr and
// exits kPatchAbortExitCode. Nothing else leaves the engine on failure.
constexpr int kPatchAbortExitCode = 255;
struct PatchAbort : std::runtime_error {
  explicit PatchAbort(std::string cp437_text)
      : std::runtime_error("patch aborted"), text(std::move(cp437_text)) {}
  std::string text;
};

[[noreturn]] void abort_patch(std::string_view format, FormatArgs args = {});

// A block of size bytes, or "out of memory".
std::unique_ptr<uint8_t[]> alloc_or_abort(size_t size);

enum class OpenMode { Read, Write };

// The file at a DOS path, or "couldn't open %s" with that path.
host::File open_or_abort(RunState& run, std::string_view dos_path, OpenMode mode);

// OP_MESSAGE: a payload text, with the creation rule.
void op_message(RunState& run);

}  // namespace haldrun
