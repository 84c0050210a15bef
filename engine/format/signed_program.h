// Where a payload ends in the file that carries it. A signed Windows program
// carries its signatures in a certificate table that the signer appends
// behind the file's data, named by the security directory of its PE
// header: the payload ends where that table starts. Every other file (not a
// PE program, or one without such a table) ends its payload at its end.
// The installer and haldrun-pack both find the end through payload_end.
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

// Reads of file, which must outlive the function.
ReadAt read_at_of(const host::File& file);

struct CertificateTable {
  uint64_t offset;
  uint64_t size;
};

// The certificate table of a PE program of file_size bytes, when its
// security directory names one that ends the file, as a signer lays it;
// nullopt for an unsigned program, any other file, or a table that does not
// fit so.
std::optional<CertificateTable> certificate_table(const ReadAt& read, uint64_t file_size);

// The first byte behind the payload: the certificate table's start in a
// signed program, the file's end otherwise.
uint64_t payload_end(const ReadAt& read, uint64_t file_size);

}  // namespace haldrun
