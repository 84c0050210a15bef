// haldrun-pack's outputs, written whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace haldrun::pack {

// Writes the bytes to a temporary file beside out, fsyncs it, gives it mode
// and renames it over out, so out is either as it was or complete, after a
// failure or a signal too. A device or a fifo at out is written through
// instead, never replaced; a symbolic link is kept, and the file it leads to
// replaced. Throws PackError naming the reason.
void write_output(const std::string& out, const std::vector<uint8_t>& bytes, unsigned mode);

// A directory at out (through a link too) cannot be written over: a
// PackError that says so, before any long work.
void refuse_directory_output(const std::string& out);

}  // namespace haldrun::pack
