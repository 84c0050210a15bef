// haldrun-pack's inputs and scratch files, read and written whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace haldrun::pack {

// PackError unless path is a regular file (or a link to one).
void refuse_unless_regular(const std::string& path);
// Reads a whole regular file; PackError naming it on failure.
std::vector<uint8_t> read_whole_file(const std::string& path);
// Writes a whole scratch file (created or emptied), gone before long: not
// synced, since no power cut needs it.
void write_scratch_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace haldrun::pack
