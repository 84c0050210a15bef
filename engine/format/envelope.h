// The compressed payload's envelope, and how a file's end tells the two
// kinds of payload apart. The installer reads it; haldrun-pack writes it.
//
// A compressed payload is
//   packed operands | packed seeks | packed literals | packed commands | envelope
// at the end of a file: the data stream in its three parts (interleave.h)
// and the command stream, each one zstd frame (long literals dealt into
// several, LiteralDeal), then 40 bytes of envelope whose last 8 are
// kEnvelopeMarker.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/replace_difference.h"

namespace haldrun {

constexpr size_t kEnvelopeSize = 40;

// Read as a plain trailer, these 8 bytes ask for a command stream of
// 0xFFFF5A48 bytes and a data stream of 0xFFFFFFFF: no file smaller than
// kMarkerAsPlainLength holds them, so in every such file they cannot be a
// plain trailer that fits. They differ from the bare installer's all-0xFF
// end in their first two bytes ("HZ").
inline constexpr uint8_t kEnvelopeMarker[kTrailerSize] = {'H', 'Z', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint64_t kMarkerAsPlainLength = uint64_t(0xFFFF5A48u) + 0xFFFFFFFFu + kTrailerSize;

// Each stream a zstd frame.
constexpr uint8_t kCodecZstd = 1;
// As kCodecZstd, with the literals of the REPLACE commands as their
// differences against the old bytes (replace_difference.h). An installer
// that knows only kCodecZstd refuses it before any command, as it must:
// it would write the differences as they are.
constexpr uint8_t kCodecZstdDifferences = 2;
// As kCodecZstd and kCodecZstdDifferences, with each target's literal
// filter after its OP_OPEN_TARGET in the operands (literal_filter.h). An
// installer that knows none of these refuses them before any command.
constexpr uint8_t kCodecZstdFiltered = 3;
constexpr uint8_t kCodecZstdDifferencesFiltered = 4;
// Codecs 5 to 8 are 1 to 4 with the names and stamps of the operands
// coded against those before them (operand_model.h).
constexpr uint8_t kCodecModelled = 4;  // added to the codec it models
// Codecs 10, 12, 14 and 16 are 2, 4, 6 and 8 with the REPLACE differences
// taken by exclusive or, 18, 20, 22 and 24 with each REPLACE's bytes
// subtracted as one number (replace_difference.h): kCodecKindStep times
// the kind's place added. The odd codecs past 8 name nothing.
constexpr uint8_t kCodecKindStep = 8;
constexpr uint8_t kMostCodec = kCodecZstdDifferencesFiltered + kCodecModelled + 2 * kCodecKindStep;
constexpr uint8_t codec_of(bool differences, bool filtered, bool modelled = false,
                           DifferenceKind kind = DifferenceKind::Subtracted) {
  uint8_t plain = filtered ? (differences ? kCodecZstdDifferencesFiltered : kCodecZstdFiltered)
                           : (differences ? kCodecZstdDifferences : kCodecZstd);
  return uint8_t(plain + (modelled ? kCodecModelled : 0) + (differences ? kCodecKindStep * uint8_t(kind) : 0));
}
constexpr bool known_codec(uint8_t codec) {
  return codec >= kCodecZstd && (codec <= kCodecZstdDifferencesFiltered + kCodecModelled ||
                                 (codec <= kMostCodec && codec % 2 == 0));
}

// The largest window (log2 of its bytes) the decoder of each part accepts:
// 8 MiB for the literals, 512 KiB for the commands (a long command stream
// is decoded twice, once to walk the data stream), 256 KiB for the
// operands and for the seeks, so the run's memory stays under 16 MiB.
// Larger windows gain less than 0.1 % on them. A payload that asks for
// more is a read error.
constexpr int kLiteralWindowLog = 23;
constexpr int kCommandWindowLog = 19;
constexpr int kOperandWindowLog = 18;
constexpr int kSeekWindowLog = 18;

// Long literals are dealt into several frames, decoded side by side: chunk
// j of the literals goes to frame j % streams, each frame holding its
// chunks one after another. The literals part is then a table of the
// frames' packed lengths (u32 each), and the frames in their order. One
// stream is the single frame of every payload before the dealing, written
// as zero streams and a zero chunk size.
struct LiteralDeal {
  uint32_t streams = 1;
  uint32_t chunk = 0;  // bytes, a multiple of kDealUnit; 0 with one stream
};
constexpr uint32_t kMostLiteralStreams = 8;
constexpr uint32_t kDealUnit = 1024;  // the envelope gives the chunk in these
constexpr uint32_t kMostDealUnits = 0xFFFF;
// The frames share the single frame's window: each of them half of it for
// two, a quarter for three or four, an eighth up to kMostLiteralStreams.
constexpr int literal_window_log(uint32_t streams) {
  return streams <= 1   ? kLiteralWindowLog
         : streams == 2 ? kLiteralWindowLog - 1
         : streams <= 4 ? kLiteralWindowLog - 2
                        : kLiteralWindowLog - 3;
}
constexpr bool dealt(const LiteralDeal& d) { return d.streams > 1; }
// A deal the envelope can say: 2 to kMostLiteralStreams streams, by a
// chunk of whole kDealUnit, at most kMostDealUnits of them.
constexpr bool sayable_deal(const LiteralDeal& d) {
  return d.streams >= 2 && d.streams <= kMostLiteralStreams && d.chunk != 0 && d.chunk % kDealUnit == 0 &&
         d.chunk / kDealUnit <= kMostDealUnits;
}
// The bytes of frame `stream` out of literals bytes in all.
constexpr uint64_t dealt_length(const LiteralDeal& d, uint64_t literals, uint32_t stream) {
  if (!dealt(d)) return literals;
  uint64_t round = uint64_t(d.chunk) * d.streams;
  uint64_t rest = literals % round, before = uint64_t(d.chunk) * stream;
  uint64_t last = rest > before ? std::min<uint64_t>(rest - before, d.chunk) : 0;
  return literals / round * d.chunk + last;
}
// The table of packed lengths that opens a dealt literals part.
constexpr uint64_t deal_table_size(const LiteralDeal& d) { return dealt(d) ? 4 * uint64_t(d.streams) : 0; }

// Offsets inside the envelope. The CRC (the stamp's, kCrcPolynomial) is of
// every byte from the packed operands' first to the envelope's offset 27,
// so a damaged or cut payload is known before any command runs.
struct EnvelopeLayout {
  static constexpr size_t kPackedOperands = 0;   // u32: bytes of packed operands
  static constexpr size_t kPackedSeeks = 4;      // u32: bytes of packed seek amounts
  static constexpr size_t kPackedLiterals = 8;   // u32: bytes of packed literals
  static constexpr size_t kPackedCommands = 12;  // u32: bytes of packed commands
  static constexpr size_t kDataLength = 16;      // u32: the data stream, rebuilt
  static constexpr size_t kCommandLength = 20;   // u32: the command stream, decoded
  static constexpr size_t kCodec = 24;           // u8 codec_of(differences, filtered, modelled, kind)
  static constexpr size_t kStreams = 25;         // u8: literal streams, 0 for one
  static constexpr size_t kChunk = 26;           // u16: their chunk in kDealUnit, 0 for one
  static constexpr size_t kCrc = 28;             // u32
  static constexpr size_t kMarker = 32;          // 8 bytes
};

struct Envelope {
  uint32_t packed_operands = 0;
  uint32_t packed_seeks = 0;
  uint32_t packed_literals = 0;
  uint32_t packed_commands = 0;
  uint32_t data_length = 0;
  uint32_t command_length = 0;
  uint32_t crc = 0;
  LiteralDeal deal{};
  bool differences = false;  // kCodecZstdDifferences or kCodecZstdDifferencesFiltered
  bool filtered = false;     // kCodecZstdFiltered or kCodecZstdDifferencesFiltered
  bool modelled = false;     // codecs 5 to 8: the names and stamps coded (operand_model.h)
  DifferenceKind difference_kind = DifferenceKind::Subtracted;  // codecs past 8: another kind
};

// With codecs 5 to 8 the operands part is  u32le n | names frame (n bytes) |
// operands frame : the modelled names (operand_model.h) pack smaller on
// their own. kNamesLengthSize bytes of the part give n.
constexpr size_t kNamesLengthSize = 4;
// The two frames of such a part, as offsets from its start: from its
// first kNamesLengthSize bytes (fewer where the part is shorter) and its
// size. Both empty where n does not fit the part, which its CRC refuses.
struct OperandFrames {
  uint64_t names_offset = 0, names_size = 0, operands_offset = 0, operands_size = 0;
};
constexpr OperandFrames operand_frames(const uint8_t* first, uint32_t part_size) {
  if (part_size < kNamesLengthSize) return {};
  uint32_t n = decode_u32le(first);
  if (n > part_size - kNamesLengthSize) return {};
  return {kNamesLengthSize, n, kNamesLengthSize + n, part_size - kNamesLengthSize - n};
}

// Where each packed part starts, from the payload's first byte.
constexpr uint64_t seeks_offset(const Envelope& e) { return e.packed_operands; }
constexpr uint64_t literals_offset(const Envelope& e) { return seeks_offset(e) + e.packed_seeks; }
constexpr uint64_t commands_offset(const Envelope& e) { return literals_offset(e) + e.packed_literals; }
// Bytes from the payload's start over which the envelope's CRC runs.
constexpr uint64_t crc_span(const Envelope& e) { return commands_offset(e) + e.packed_commands + EnvelopeLayout::kCrc; }
constexpr uint64_t packed_payload_length(const Envelope& e) {
  return commands_offset(e) + e.packed_commands + kEnvelopeSize;
}

// The 40 bytes, marker included; crc as given.
void encode_envelope(uint8_t* out, const Envelope& e);
// Appends the envelope to out, which holds the four packed parts, as long
// as e says; the CRC is taken here.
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
// and only with an envelope that fits, names a codec and deals its
// literals in 2 to kMostLiteralStreams streams of a chunk of at least a
// unit, or in one with zeros there. None for everything else: the bare installer's end, a cut
// file, lengths that do not fit.
PayloadExtent find_payload(const uint8_t* tail, size_t tail_size, uint64_t file_size);

}  // namespace haldrun
