// The file that carries a payload: the installer's program image as the
// linker wrote it, kBareInstallerEnd, and the payload. Where the image ends
// is read from the program's own headers (ELF or PE), never from the
// payload's trailer, so it holds when the payload is damaged; where the
// payload ends is decided here too. The installer and haldrun-pack both
// find the two places through these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "host/file.h"

namespace haldrun {

// Fills out with size bytes of the file from offset; false when the file
// cannot give them all.
using ReadAt = std::function<bool(uint64_t offset, uint8_t* out, size_t size)>;

ReadAt read_at_of(const host::File& file);

// Where the linker's output ends in an ELF or PE program: past its headers,
// its sections and (PE) its symbol table. nullopt for any other file, or
// headers that cannot be read.
std::optional<uint64_t> linked_program_end(const ReadAt& read);

// The first byte behind the installer's image: behind the linker's output
// and the kBareInstallerEnd that follows it. nullopt when the file is not
// a program laid out so.
std::optional<uint64_t> installer_image_end(const ReadAt& read);

// Where the payload's last byte ends in a file of file_size bytes: where
// the certificate table of a signed Windows program starts
// (engine/format/signed_program.h), else the end of the file.
uint64_t payload_end(const ReadAt& read, uint64_t file_size);

}  // namespace haldrun
