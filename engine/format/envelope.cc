/*
 * Writes the 40 bytes that end a compressed payload and, the other way, tells from a file's last
 * bytes which kind of payload it carries. Writing encodes the envelope twice, since the CRC covers
 * its leading fields. Reading tries the plain trailer, then the marker, codec, literal deal and
 * total length, and leaves PayloadKind::None where these fail; the CRC is handed on unchecked.
 */
#include "engine/format/envelope.h"

#include <algorithm>

namespace haldrun {

void encode_envelope(uint8_t* out, const Envelope& e) {
  using L = EnvelopeLayout;
  // The stream and chunk fields stay zero for a single frame, which decode_deal relies on.
  std::fill(out, out + kEnvelopeSize, uint8_t(0));
  encode_u32le(out + L::kPackedOperands, e.packed_operands);
  encode_u32le(out + L::kPackedSeeks, e.packed_seeks);
  encode_u32le(out + L::kPackedLiterals, e.packed_literals);
  encode_u32le(out + L::kPackedCommands, e.packed_commands);
  encode_u32le(out + L::kDataLength, e.data_length);
  encode_u32le(out + L::kCommandLength, e.command_length);
  out[L::kCodec] = codec_of(e.differences, e.filtered, e.modelled, e.difference_kind);
  if (dealt(e.deal)) {
    out[L::kStreams] = uint8_t(e.deal.streams);
    // A chunk of 65536 bytes is stored as 64; one that is not whole units would lose its
    // remainder.
    encode_u16le(out + L::kChunk, e.deal.chunk / kDealUnit);
  }
  encode_u32le(out + L::kCrc, e.crc);
  std::copy(std::begin(kEnvelopeMarker), std::end(kEnvelopeMarker), out + L::kMarker);
}

void append_envelope(std::vector<uint8_t>& out, Envelope e) {
  size_t at = out.size();
  out.resize(at + kEnvelopeSize);
  encode_envelope(out.data() + at, e);
  // The span stops just before the CRC field, so the lengths, codec and deal must already be in
  // place. It starts at out's first byte, so nothing may precede the packed operands.
  e.crc = crc_extend(0, out.data(), size_t(crc_span(e)));
  encode_envelope(out.data() + at, e);
}

namespace {

// Zero streams and chunk: one frame. Else both in range, the table within
// the part.
std::optional<LiteralDeal> decode_deal(const uint8_t* in, uint32_t packed_literals) {
  using L = EnvelopeLayout;
  uint32_t streams = in[L::kStreams], units = decode_u16le(in + L::kChunk);
  if (streams == 0 && units == 0) return LiteralDeal{};
  LiteralDeal d{streams, units * kDealUnit};
  // One stream, or a zero in just one field, is refused here. Four streams need a 16-byte table,
  // so 15 packed bytes are too few.
  if (!sayable_deal(d) || deal_table_size(d) > packed_literals) return std::nullopt;
  return d;
}

std::optional<Envelope> decode_envelope(const uint8_t* in) {
  using L = EnvelopeLayout;
  uint8_t codec = in[L::kCodec];
  if (!known_codec(codec)) return std::nullopt;
  // Codecs count from 1, hence the subtraction: 14 gives kind 13 / 8 = 1 and leaves 6, which is
  // modelled and leaves 2, differences unfiltered. Codec 8 stays kind 0.
  auto kind = DifferenceKind((codec - 1) / kCodecKindStep);
  codec = uint8_t(codec - kCodecKindStep * uint8_t(kind));
  bool modelled = codec > kCodecZstdDifferencesFiltered;
  if (modelled) codec = uint8_t(codec - kCodecModelled);
  uint32_t packed_literals = decode_u32le(in + L::kPackedLiterals);
  std::optional<LiteralDeal> deal = decode_deal(in, packed_literals);
  if (!deal) return std::nullopt;
  return Envelope{decode_u32le(in + L::kPackedOperands),
                  decode_u32le(in + L::kPackedSeeks),
                  packed_literals,
                  decode_u32le(in + L::kPackedCommands),
                  decode_u32le(in + L::kDataLength),
                  decode_u32le(in + L::kCommandLength),
                  decode_u32le(in + L::kCrc),
                  *deal,
                  codec == kCodecZstdDifferences || codec == kCodecZstdDifferencesFiltered,
                  codec == kCodecZstdFiltered || codec == kCodecZstdDifferencesFiltered,
                  modelled,
                  kind};
}

}  // namespace

PayloadExtent find_payload(const uint8_t* tail, size_t tail_size, uint64_t file_size) {
  PayloadExtent found;
  if (file_size < kTrailerSize || tail_size < std::min<uint64_t>(file_size, kEnvelopeSize)) return found;
  const uint8_t* last8 = tail + tail_size - kTrailerSize;
  Trailer t = decode_trailer(last8);
  if (payload_length(t) <= file_size) {
    found.kind = PayloadKind::Plain;
    found.length = payload_length(t);
    found.trailer = t;
    return found;
  }
  bool marked = std::equal(last8, last8 + kTrailerSize, std::begin(kEnvelopeMarker));
  // From 40 bytes of file up, the size check at the top guarantees that tail holds a whole
  // envelope.
  if (!marked || file_size < kEnvelopeSize) return found;
  auto e = decode_envelope(tail + tail_size - kEnvelopeSize);
  if (!e || packed_payload_length(*e) > file_size) return found;
  found.kind = PayloadKind::Packed;
  found.length = packed_payload_length(*e);
  found.envelope = *e;
  return found;
}

}  // namespace haldrun
