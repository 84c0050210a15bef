// Frames in zstd's formats from before 1.0 are refused as unknown ones, by
// every entry of the decoder a run may take: the program links stand-ins
// for the legacy decoders (engine/packed/zstd_legacy_absent.cc).
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdint>
#include <vector>

namespace haldrun::testing {
namespace {

// A legacy frame's magic number, then bytes that would be its header.
std::vector<uint8_t> legacy_frame(uint8_t version) {
  std::vector<uint8_t> frame = {version, 0xB5, 0x2F, 0xFD};
  frame.resize(64, 0x11);
  return frame;
}

TEST(ZstdLegacy, EveryPreOneFormatIsRefusedWithNothingDecoded) {
  for (uint8_t version : {0x25, 0x26, 0x27}) {  // 0.5, 0.6, 0.7
    SCOPED_TRACE(int(version));
    std::vector<uint8_t> frame = legacy_frame(version);
    std::vector<uint8_t> out(1024, 0xAA);
    EXPECT_TRUE(ZSTD_isError(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size())));
    EXPECT_TRUE(ZSTD_isError(ZSTD_findFrameCompressedSize(frame.data(), frame.size())));
    // No size claimed: unknown, or an error.
    EXPECT_GE(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_ERROR);

    ZSTD_DStream* stream = ZSTD_createDStream();
    ZSTD_inBuffer in{frame.data(), frame.size(), 0};
    ZSTD_outBuffer to{out.data(), out.size(), 0};
    EXPECT_TRUE(ZSTD_isError(ZSTD_decompressStream(stream, &to, &in)));
    EXPECT_EQ(to.pos, 0u);
    ZSTD_freeDStream(stream);
    EXPECT_EQ(out, std::vector<uint8_t>(1024, 0xAA));
  }
}

}  // namespace
}  // namespace haldrun::testing
