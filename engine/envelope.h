// The compressed payload's envelope, and how a file's end tells the two
// kinds of payload apart. The installer reads it; haldrun-pack writes it.
//
// A compressed payload is  packed data | packed commands | envelope  at the
// end of a file: each stream compressed on its own (one zstd frame each),
// then 32 bytes of envelope whose last 8 are kEnvelopeMarker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/format.h"

namespace haldrun {

constexpr size_t kEnvelopeSize = 32;

// Read as a plain trailer, these 8 bytes ask for a command stream of
// 0xFFFF5A48 bytes and a data stream of 0xFFFFFFFF: no file smaller than
// kMarkerAsPlainLength holds them, so in every such file they cannot be a
// plain trailer that fits. They differ from the bare installer's all-0xFF
// end in their first two bytes ("HZ").
inline constexpr uint8_t kEnvelopeMarker[kTrailerSize] = {'H', 'Z', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint64_t kMarkerAsPlainLength = uint64_t(0xFFFF5A48u) + 0xFFFFFFFFu + kTrailerSize;

// The one codec so far: each stream a zstd frame.
constexpr uint8_t kCodecZstd = 1;

// The largest window (log2 of its bytes) a decoder accepts: the data
// stream's 8 MiB and the command stream's 1 MiB keep the run's memory
// under 16 MiB; a payload that asks for more is a read error.
constexpr int kMaxWindowLog = 23;
constexpr int kDataWindowLog = 23;
constexpr int kCommandWindowLog = 20;

// Offsets inside the envelope. The CRC (the stamp's, kCrcPolynomial) is of
// every byte from the packed data's first to the envelope's offset 19, so
// a damaged or cut payload is known before any command runs.
struct EnvelopeLayout {
  static constexpr size_t kPackedData = 0;      // u32: bytes of packed data
  static constexpr size_t kPackedCommands = 4;  // u32: bytes of packed commands
  static constexpr size_t kDataLength = 8;      // u32: the data stream, decoded
  static constexpr size_t kCommandLength = 12;  // u32: the command stream, decoded
  static constexpr size_t kCodec = 16;          // u8 kCodecZstd, then three 0 bytes
  static constexpr size_t kCrc = 20;            // u32
  static constexpr size_t kMarker = 24;         // 8 bytes
};

struct Envelope {
  uint32_t packed_data = 0;
  uint32_t packed_commands = 0;
  uint32_t data_length = 0;
  uint32_t command_length = 0;
  uint32_t crc = 0;
};

// Bytes from the payload's start over which the envelope's CRC runs.
constexpr uint64_t crc_span(const Envelope& e) {
  return uint64_t(e.packed_data) + e.packed_commands + EnvelopeLayout::kCrc;
}
constexpr uint64_t packed_payload_length(const Envelope& e) {
  return uint64_t(e.packed_data) + e.packed_commands + kEnvelopeSize;
}

// The 32 bytes, marker included; crc as given.
void encode_envelope(uint8_t* out, const Envelope& e);
// Appends the envelope to out, which holds the packed data and then the
// packed commands, as long as e says; the CRC is taken here.
void append_envelope(std::vector<uint8_t>& out, Envelope e);

enum class PayloadKind { None, Plain, Packed };
struct PayloadExtent {
  PayloadKind kind = PayloadKind::None;
  uint64_t length = 0;  // of the payload: streams and trailer or envelope
  Trailer trailer{};    // Plain
  Envelope envelope{};  // Packed
};

// The payload that ends a file of file_size bytes, from its last
// min(file_size, kEnvelopeSize) bytes in tail. A plain trailer that fits
// is always taken as one; the marker counts only where it cannot be one,
// and only with an envelope that fits, names the codec and has zeros where
// it should. None for everything else: the bare installer's end, a cut
// file, lengths that do not fit.
PayloadExtent find_payload(const uint8_t* tail, size_t tail_size, uint64_t file_size);

}  // namespace haldrun
