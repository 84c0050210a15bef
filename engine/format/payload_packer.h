// Compressed payloads on the writing side (haldrun-pack and tests): a plain
// payload packed into its envelope, and the streams of a packed one taken
// out again whole. The installer decodes as it runs (packed_stream.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/envelope.h"
#include "engine/format/replace_difference.h"

namespace haldrun {

// Throws std::runtime_error where this build cannot write or read
// compressed payloads: asked before the long work.
void require_compression();
bool compression_built();

// When the literals are dealt into several frames (LiteralDeal): from 32
// MiB of them, where one frame's decoder takes as long as the run, in
// three by chunks of 1 MiB, each frame with a quarter of the window. On
// libxul.so's 117 MB of literals: 3.8 % more packed bytes than one frame
// (chunks of 256 KiB: 5.0 %; 2 MiB, as large as a frame's window: 3.3 %), a
// third of the decoding on the run's path, 1 MiB less memory. Fewer
// literals keep their one frame. Tests deal small ones.
struct DealRule {
  uint64_t from = uint64_t(32) << 20;
  LiteralDeal deal{3, 1 << 20};
  LiteralDeal for_literals(uint64_t literals) const { return literals >= from ? deal : LiteralDeal{}; }
};

// The bare payload plain (its trailer fills it) as a compressed one: both
// streams packed on their own, then the envelope. Throws PackError where
// this build has no compressor (std::runtime_error, as every error here).
std::vector<uint8_t> compress_payload(const std::vector<uint8_t>& plain, const DealRule& rule = {});
// As compress_payload, with the REPLACE literals as their differences
// against the old files (kCodecZstdDifferences) where that packs smaller
// than the bytes, and literal filters on the targets that filter_choice.h
// chooses where they pack smaller (kCodecZstdFiltered,
// kCodecZstdDifferencesFiltered); a payload whose bytes pack smallest as
// they are keeps kCodecZstd, which every installer reads. Throws as
// with_replace_differences does too.
std::vector<uint8_t> compress_payload_with_differences(const std::vector<uint8_t>& plain, const OldFileBytes& old_file,
                                                       const DealRule& rule = {});

// As compress_payload, with these literal filters, one per OP_OPEN_TARGET
// in their order (literal_filter.h): kCodecZstdFiltered, or
// kCodecZstdDifferencesFiltered where differences says the REPLACE
// literals in plain are differences already. For tests and tools that
// choose the filters themselves. Throws as compress_payload, and for a
// filter the envelope cannot say.
std::vector<uint8_t> compress_payload_filtered(const std::vector<uint8_t>& plain, const std::vector<uint8_t>& filters,
                                               bool differences = false, const DealRule& rule = {});

// The bytes the parts of these streams (a payload's, or one block's) take
// packed as compress_payload packs them, envelope aside: what a choice
// of the writer weighs in a compressed payload. Throws as compress_payload.
size_t packed_size(std::span<const uint8_t> data, std::span<const uint8_t> commands, const DealRule& rule = {});

// The data stream and then the command stream of the compressed payload
// packed (packed data, packed commands, envelope), checked against the
// envelope's CRC and lengths; each target's literal filter onto filters
// where it is given and the envelope says they are filtered. Throws naming
// what is wrong.
std::vector<uint8_t> unpack_streams(std::span<const uint8_t> packed, const Envelope& envelope,
                                    std::vector<uint8_t>* filters = nullptr);

}  // namespace haldrun
