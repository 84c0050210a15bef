// Compressed payloads on the writing side (haldrun-pack and tests): a plain
// payload packed into its envelope, and the streams of a packed one taken
// out again whole. The installer decodes as it runs (engine/packed/).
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

// When the literals are dealt into several frames (LiteralDeal): from 8
// MiB of them, where one frame's decoder takes longer than the run, in four
// by chunks of 1 MiB, each frame with a quarter of the window: four are what
// a core each keeps up with beside the run. From 32 MiB, in three, so that
// the run's private memory stays under 16 MiB. Fewer literals keep their one
// frame. Tests deal small ones.
struct DealRule {
  uint64_t from = uint64_t(8) << 20;
  LiteralDeal deal{4, 1 << 20};
  uint64_t long_from = uint64_t(32) << 20;
  LiteralDeal long_deal{3, 1 << 20};
  LiteralDeal for_literals(uint64_t literals) const {
    if (literals < from) return {};
    return literals >= long_from ? long_deal : deal;
  }
};

// The compression level of every frame, the author's trade of size for
// build time (haldrun-pack's --compress=N): the installer decodes every
// level alike, and the windows stay those it takes. On the demo 18 packs
// 0.1 % larger than 19, in a fifth less time.
constexpr int kDefaultLevel = 18;
constexpr int kMostLevel = 22;
struct Packing {
  int level = kDefaultLevel;
  DealRule deal;
};

// The level the writer weighs its choices at (a script against another, a
// filter, one way of packing against the other): it ranks them as the
// payload's own level does, many times faster. Each file's scripts weighed
// so, the bench workloads' payloads come out from 0.8 % smaller (zoneinfo)
// to 0.6 % larger (omni.ja) than weighed at 18, in a fifth (libxul.so) to
// a third (dense) less processor time; at 5, libcrypto.so.3 packs 2.3 %
// larger, at 3 omni.ja 1.5 %.
constexpr int kMeasureLevel = 9;

// The bare payload plain (its trailer fills it) as a compressed one: both
// streams packed on their own, then the envelope. Throws std::runtime_error
// where this build has no compressor, as every error here.
std::vector<uint8_t> compress_payload(const std::vector<uint8_t>& plain, const Packing& packing = {});
// As compress_payload, with the REPLACE literals as their differences
// against the old files (kCodecZstdDifferences) where that packs smaller
// than the bytes, and literal filters on the targets that filter_choice.h
// chooses where they pack smaller (kCodecZstdFiltered,
// kCodecZstdDifferencesFiltered); a payload whose bytes pack smallest as
// they are keeps kCodecZstd, which every installer reads. Throws as
// with_replace_differences does too.
std::vector<uint8_t> compress_payload_with_differences(const std::vector<uint8_t>& plain, const OldFileBytes& old_file,
                                                       const Packing& packing = {});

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
size_t packed_size(std::span<const uint8_t> data, std::span<const uint8_t> commands, const Packing& packing = {});

// One frame of stream, as every part is packed: on workers threads of the
// compressor's own (at least 1), by jobs of kLeastPackJob to kPackJob
// (half the frame where that is between), each seeing as many bytes
// before it as it holds, at most half the window. Its bytes are the same
// for any count of workers. Throws as compress_payload.
constexpr size_t kPackJob = 4 << 20;
constexpr size_t kLeastPackJob = 512 << 10;  // the compressor takes none shorter
std::vector<uint8_t> packed_frame(std::span<const uint8_t> stream, int window_log, int level, unsigned workers);

// The data stream and then the command stream of the compressed payload
// packed (packed data, packed commands, envelope), checked against the
// envelope's CRC and lengths; each target's literal filter onto filters
// where it is given and the envelope says they are filtered. Throws naming
// what is wrong.
std::vector<uint8_t> unpack_streams(std::span<const uint8_t> packed, const Envelope& envelope,
                                    std::vector<uint8_t>* filters = nullptr);

}  // namespace haldrun
