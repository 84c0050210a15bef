#include "engine/format/payload_stamp.h"

#include <algorithm>

#include "engine/format/format.h"
#include "engine/format/signed_program.h"

namespace haldrun {

void encode_stamp_record(uint8_t* out, PayloadStamp stamp) {
  using L = StampRecordLayout;
  std::copy(std::begin(kStampRecordMagic), std::end(kStampRecordMagic), out + L::kMagic);
  encode_u64le(out + L::kLength, stamp.length);
  encode_u32le(out + L::kCrc, stamp.crc);
}

std::optional<PayloadStamp> decode_stamp_record(const uint8_t* in) {
  using L = StampRecordLayout;
  if (!std::equal(std::begin(kStampRecordMagic), std::end(kStampRecordMagic), in + L::kMagic)) return std::nullopt;
  return PayloadStamp{decode_u64le(in + L::kLength), decode_u32le(in + L::kCrc)};
}

StampedSpan find_payload_stamp(const ReadAt& read, uint64_t payload_start, uint64_t payload_end) {
  std::optional<uint64_t> at = installer_image_end(read);
  if (!at || *at + kStampRecordSize > payload_end) return {};
  uint64_t behind = *at + kStampRecordSize;
  // A Windows installer's payload may stand behind the zeros that end it on
  // kPayloadAlignment: the record's place is behind the image all the same.
  bool behind_record = payload_start >= behind && payload_start - behind < kPayloadAlignment;
  uint8_t record[kStampRecordSize];
  std::optional<PayloadStamp> stamp;
  if (read(*at, record, sizeof record)) stamp = decode_stamp_record(record);
  if (!stamp) return {behind_record ? StampedSpan::Damaged : StampedSpan::Unstamped};
  // The record and the trailer must place the same payload.
  if (!behind_record || stamp->length != payload_end - payload_start) return {StampedSpan::Damaged};
  return {StampedSpan::Stamped, *stamp};
}

}  // namespace haldrun
