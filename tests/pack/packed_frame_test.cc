// A frame packed on the compressor's own threads, as haldrun-pack packs.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <vector>

#include "engine/format/payload_packer.h"

namespace haldrun::pack::testing {
namespace {

// Pieces of noise that come back, some soon, some far behind.
std::vector<uint8_t> repeating_noise(size_t size) {
  std::vector<uint8_t> bytes;
  for (uint32_t piece = 0; bytes.size() < size; ++piece)
    for (uint32_t i = 0, seed = piece % 97; i < 4096; ++i) bytes.push_back(uint8_t((seed = seed * 1664525u + 1013904223u) >> 24));
  bytes.resize(size);
  return bytes;
}

// A frame of several jobs is packed the same on any count of threads, so a
// payload does not depend on the machine that built it; and it decodes to
// its stream.
TEST(PackedFrame, IsTheSameForAnyCountOfWorkers) {
  std::vector<uint8_t> stream = repeating_noise(2 * kPackJob + 12345);
  std::vector<uint8_t> one = packed_frame(stream, 20, 3, 1);
  for (unsigned workers : {2u, 5u}) EXPECT_TRUE(packed_frame(stream, 20, 3, workers) == one) << workers;
  std::vector<uint8_t> back(stream.size());
  EXPECT_EQ(ZSTD_decompress(back.data(), back.size(), one.data(), one.size()), stream.size());
  EXPECT_TRUE(back == stream);
}

}  // namespace
}  // namespace haldrun::pack::testing
