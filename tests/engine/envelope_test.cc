// How a file's end is read: a plain trailer that fits, a compressed
// payload's envelope, or neither; at the edges of every length rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/format/envelope.h"

namespace haldrun::testing {
namespace {

std::vector<uint8_t> plain_end(uint32_t cmdlen, uint32_t datalen) {
  std::vector<uint8_t> end(kTrailerSize);
  encode_u32le(end.data(), cmdlen);
  encode_u32le(end.data() + 4, datalen);
  return end;
}

std::vector<uint8_t> envelope_end(uint32_t packed_data, uint32_t packed_commands) {
  std::vector<uint8_t> end(kEnvelopeSize);
  encode_envelope(end.data(), {packed_data / 2, 0, packed_data - packed_data / 2, packed_commands, 100, 10, 0});
  return end;
}

// An envelope of 500 bytes of packed literals dealt in streams of a chunk
// of units, as its bytes give them.
std::vector<uint8_t> dealt_end(uint8_t streams, uint16_t units) {
  std::vector<uint8_t> end = envelope_end(1000, 24);
  end[EnvelopeLayout::kStreams] = streams;
  end[EnvelopeLayout::kChunk] = uint8_t(units);
  end[EnvelopeLayout::kChunk + 1] = uint8_t(units >> 8);
  return end;
}

std::vector<uint8_t> bare_end() { return {std::begin(kBareInstallerEnd), std::end(kBareInstallerEnd)}; }

struct EdgeCase {
  const char* what;
  std::vector<uint8_t> end;  // the file's last bytes; zeros stand before them
  uint64_t file_size;
  PayloadKind kind;
  uint64_t length;  // of the payload found
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.what; }

class FileEnds : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(FileEnds, AreReadAsTheirKind) {
  const EdgeCase& c = GetParam();
  std::vector<uint8_t> tail(std::min<uint64_t>(c.file_size, kEnvelopeSize) - c.end.size(), 0);
  tail.insert(tail.end(), c.end.begin(), c.end.end());
  PayloadExtent found = find_payload(tail.data(), tail.size(), c.file_size);
  EXPECT_EQ(found.kind, c.kind);
  EXPECT_EQ(found.length, c.length);
}

constexpr uint64_t kGiB = uint64_t(1) << 30;

const EdgeCase kEdges[] = {
    {"a plain trailer alone", plain_end(0, 0), 8, PayloadKind::Plain, 8},
    {"plain lengths that fill the file", plain_end(10, 22), 40, PayloadKind::Plain, 40},
    {"plain lengths one byte past the file", plain_end(10, 23), 40, PayloadKind::None, 0},
    {"plain lengths that wrap in 32 bits", plain_end(0xFFFFFFF8u, 0), 16, PayloadKind::None, 0},
    {"the largest plain payload", plain_end(0xFFFFFFFFu, 0xFFFFFFFEu), 2 * uint64_t(0xFFFFFFFFu) + 7,
     PayloadKind::Plain, 2 * uint64_t(0xFFFFFFFFu) + 7},
    {"the bare installer's end", bare_end(), 1 << 20, PayloadKind::None, 0},
    {"the bare installer's end in 8 bytes", bare_end(), 8, PayloadKind::None, 0},
    {"the bare installer's end in a file of 8 GiB", bare_end(), 8 * kGiB, PayloadKind::None, 0},
    {"an empty envelope", envelope_end(0, 0), 40, PayloadKind::Packed, 40},
    {"an envelope that fills the file", envelope_end(1000, 24), 1064, PayloadKind::Packed, 1064},
    {"an envelope one byte past the file", envelope_end(1000, 25), 1064, PayloadKind::None, 0},
    {"an envelope behind a program", envelope_end(1000, 24), 5 * kGiB, PayloadKind::Packed, 1064},
    {"an envelope just under the marker's plain reading", envelope_end(1, 1), kMarkerAsPlainLength - 1,
     PayloadKind::Packed, 42},
    {"literals dealt in 3 streams of 256 KiB", dealt_end(3, 256), 1064, PayloadKind::Packed, 1064},
    {"literals dealt in the most streams of the largest chunk", dealt_end(kMostLiteralStreams, kMostDealUnits), 1064,
     PayloadKind::Packed, 1064},
    {"literals dealt in no stream, with a chunk", dealt_end(0, 1), 1064, PayloadKind::None, 0},
    {"literals dealt in one stream, with a chunk", dealt_end(1, 1), 1064, PayloadKind::None, 0},
    {"literals dealt in streams of no chunk", dealt_end(3, 0), 1064, PayloadKind::None, 0},
    {"literals dealt in too many streams", dealt_end(kMostLiteralStreams + 1, 1), 1064, PayloadKind::None, 0},
    {"a dealt literals part too short for its table",
     [] {
       std::vector<uint8_t> end = envelope_end(22, 24);  // 11 bytes of literals: a table of 3 takes 12
       end[EnvelopeLayout::kStreams] = 3;
       end[EnvelopeLayout::kChunk] = 1;
       return end;
     }(),
     1064, PayloadKind::None, 0},
    {"the marker where it would be a plain trailer that fits", envelope_end(1, 1), kMarkerAsPlainLength,
     PayloadKind::Plain, kMarkerAsPlainLength},
};
INSTANTIATE_TEST_SUITE_P(Lengths, FileEnds, ::testing::ValuesIn(kEdges));

// The marker read as a plain trailer needs a file no smaller than this: so
// it is never a plain trailer that fits in any smaller one.
TEST(EnvelopeMarker, AsAPlainTrailerFitsNoFileUnder8GiB) {
  EXPECT_EQ(payload_length(decode_trailer(kEnvelopeMarker)), kMarkerAsPlainLength);
  EXPECT_GT(kMarkerAsPlainLength, 8 * kGiB - 64 * 1024);
  EXPECT_FALSE(std::equal(std::begin(kEnvelopeMarker), std::end(kEnvelopeMarker), std::begin(kBareInstallerEnd)));
}

// Files shorter than an envelope that end with the marker, and envelopes
// whose codec bytes are not the ones written: none is a payload.
TEST(EnvelopeMarker, CountsOnlyBehindAWholeEnvelope) {
  std::vector<uint8_t> whole = envelope_end(0, 0);
  for (size_t size = kTrailerSize; size < kEnvelopeSize; ++size) {
    std::vector<uint8_t> cut(whole.end() - long(size), whole.end());
    EXPECT_EQ(find_payload(cut.data(), cut.size(), size).kind, PayloadKind::None) << size;
  }
  for (size_t at = EnvelopeLayout::kCodec; at < EnvelopeLayout::kCrc; ++at) {
    std::vector<uint8_t> odd = whole;
    odd[at] ^= 0x08;  // the codec past the last one
    EXPECT_EQ(find_payload(odd.data(), odd.size(), 64).kind, PayloadKind::None) << at;
  }
}

}  // namespace
}  // namespace haldrun::testing
