// The trailer records each stream's length in 32 bits.
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/format/payload_writer.h"

namespace haldrun {
namespace {

// The limit holds for each stream, not for their sum: two streams of UINT32_MAX pass together. One
// of 1 << 32 is a byte too long, and the message gives the total, 4294967296 + 5 = 4294967301.
TEST(StreamLengths, EachStreamFitsItsThirtyTwoBitsOrIsRefusedByTotal) {
  EXPECT_NO_THROW(check_stream_lengths(UINT32_MAX, UINT32_MAX));
  for (auto [data, commands] : {std::pair<uint64_t, uint64_t>{1ull << 32, 5}, {5, 1ull << 32}}) {
    try {
      check_stream_lengths(data, commands);
      ADD_FAILURE() << data << " + " << commands << " passed";
    } catch (const std::length_error& e) {
      EXPECT_NE(std::string(e.what()).find("4294967301 bytes"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace haldrun
