// A build without zstd (HALDRUN_ZSTD off): plain payloads only.
#include "engine/format/payload_packer.h"

#include <stdexcept>

namespace haldrun {

namespace {
// The attribute lets the functions below that return a value consist of this call alone: control
// never comes back, so they need no return statement.
[[noreturn]] void refuse() { throw std::runtime_error("built without zstd: compressed payloads cannot be handled"); }
}  // namespace

void require_compression() { refuse(); }
// The one function here that answers instead of throwing, so a caller can test for compression
// without catching an exception.
bool compression_built() { return false; }
std::vector<uint8_t> compress_payload(const std::vector<uint8_t>&, const Packing&) { refuse(); }
std::vector<uint8_t> compress_payload_with_differences(const std::vector<uint8_t>&, const OldFileBytes&,
                                                       const Packing&) {
  refuse();
}
std::vector<uint8_t> compress_payload_filtered(const std::vector<uint8_t>&, const std::vector<uint8_t>&, bool,
                                               const DealRule&) {
  refuse();
}
size_t packed_size(std::span<const uint8_t>, std::span<const uint8_t>, const Packing&) { refuse(); }
std::vector<uint8_t> packed_frame(std::span<const uint8_t>, int, int, unsigned) { refuse(); }
// Throws before touching its arguments, so a vector passed for the filters keeps what it held.
std::vector<uint8_t> unpack_streams(std::span<const uint8_t>, const Envelope&, std::vector<uint8_t>*) { refuse(); }

}  // namespace haldrun
