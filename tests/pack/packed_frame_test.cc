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
// its stream. Jobs of kPackJob with half the window before each, of half
// the frame, and of kLeastPackJob with a quarter of the window before each.
TEST(PackedFrame, IsTheSameForAnyCountOfWorkers) {
  struct Case {
    size_t length;
    int window_log;
  };
  for (Case c : {Case{2 * kPackJob + 12345, 20}, Case{kPackJob + 5, 21}, Case{3 * kLeastPackJob - 7, 23}}) {
    std::vector<uint8_t> stream = repeating_noise(c.length);
    std::vector<uint8_t> one = packed_frame(stream, c.window_log, 3, 1);
    for (unsigned workers : {2u, 5u})
      EXPECT_TRUE(packed_frame(stream, c.window_log, 3, workers) == one) << c.length << " on " << workers;
    std::vector<uint8_t> back(stream.size());
    EXPECT_EQ(ZSTD_decompress(back.data(), back.size(), one.data(), one.size()), stream.size()) << c.length;
    EXPECT_TRUE(back == stream) << c.length;
  }
}

}  // namespace
}  // namespace haldrun::pack::testing
