// An installer with its payload attached: a copy of the program, then the
// payload with its trailer, executable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace haldrun::pack {

// Whether bytes are a bare payload: its trailer's lengths fill it exactly.
bool is_bare_payload(const std::vector<uint8_t>& bytes);

// Writes installer + payload to out, mode 0755. Throws PackError.
void write_installer(const std::string& installer, const std::vector<uint8_t>& payload, const std::string& out);

// Writes the bytes to out, removing a partial file on failure.
void write_output(const std::string& out, const std::vector<uint8_t>& bytes, unsigned mode);

}  // namespace haldrun::pack
