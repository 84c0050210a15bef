// The plain payload's stamp: its length and CRC (kCrcPolynomial) over every
// byte of it, trailer included, in a record that haldrun-pack puts between
// the installer's image and the payload:
//   program image | kBareInstallerEnd | stamp record | data | commands | trailer
// (on Windows with up to 7 zeros before the data: engine/format/signed_program.h)
// The record stands where the image ends (engine/format/carrier.h), so it
// is found without the trailer, which it checks too. The payload behind it
// keeps its format byte for byte; one attached without a record runs
// unchecked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/format/carrier.h"

namespace haldrun {

constexpr size_t kStampRecordSize = 20;
// "HSTAMP", then the record's version.
inline constexpr uint8_t kStampRecordMagic[8] = {'H', 'S', 'T', 'A', 'M', 'P', 0, 1};

struct StampRecordLayout {
  static constexpr size_t kMagic = 0;   // 8 bytes kStampRecordMagic
  static constexpr size_t kLength = 8;  // u64le: the payload's bytes, trailer included
  static constexpr size_t kCrc = 16;    // u32le: their CRC
};

struct PayloadStamp {
  uint64_t length = 0;
  uint32_t crc = 0;
  friend bool operator==(const PayloadStamp&, const PayloadStamp&) = default;
};

void encode_stamp_record(uint8_t* out, PayloadStamp stamp);
// nullopt when the bytes do not start with kStampRecordMagic.
std::optional<PayloadStamp> decode_stamp_record(const uint8_t* in);

// What a file says of its plain payload, which the trailer places at
// [payload_start, payload_end).
struct StampedSpan {
  enum State {
    Unstamped,  // no record where the image ends: the payload runs unchecked
    Stamped,    // the payload must have stamp
    Damaged,    // a record that cannot be this payload's, or a record's room with no record in it
  } state = Unstamped;
  PayloadStamp stamp{};  // Stamped
};

// Whether the record stands behind the image (installer_image_end) and
// fits the payload the trailer places. A record's room between image and
// payload without the magic is a damaged record; the payload right behind
// the image, or anything else, carries none.
StampedSpan find_payload_stamp(const ReadAt& read, uint64_t payload_start, uint64_t payload_end);

}  // namespace haldrun
