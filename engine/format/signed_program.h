// Signed Windows programs. A signer (Authenticode) appends a certificate
// table behind the program's data, on a kPayloadAlignment boundary, and
// names it in the security directory of the PE header; the payload ends
// where that table starts (payload_end, engine/format/carrier.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/format/carrier.h"

namespace haldrun {

// Where a signer starts the certificate table, padding the file with zeros
// to reach it: haldrun-pack ends a Windows installer's payload on this
// boundary (behind up to 7 zeros of its own), so no pad comes between the
// payload and the table.
constexpr size_t kPayloadAlignment = 8;

struct CertificateTable {
  uint64_t offset;
  uint64_t size;
};

// The certificate table of a PE program of file_size bytes, when its
// security directory names one that ends the file, as a signer lays it;
// nullopt for an unsigned program, any other file, or a table that does not
// fit so.
std::optional<CertificateTable> certificate_table(const ReadAt& read, uint64_t file_size);

}  // namespace haldrun
