// What a run reads of its old file when the payload jumps all over it: the
// host counts the bytes, whether the file is mapped or read with preads
// through the block cache.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "engine/format/payload_packer.h"
#include "tests/engine/test_support.h"
#include "tests/faults/fault_plan.h"

namespace haldrun::testing {
namespace {

constexpr size_t kSourceSize = 40 << 20;  // ten times the block cache

class SourceReadsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::mt19937_64 random(12);
    old_.resize(kSourceSize);
    for (size_t i = 0; i < old_.size(); i += 8) {
      uint64_t v = random();
      std::memcpy(&old_[i], &v, 8);
    }
    write_file(game("OLD.DAT"), old_);
    make_scattered_payload(random);
  }
  void TearDown() override {
    disarm_faults();
    EngineTest::TearDown();
  }

  // The old file cut in pieces of 1 byte to 20 kB, written in shuffled
  // order: every copy but a few jumps somewhere else.
  void make_scattered_payload(std::mt19937_64& random) {
    struct Piece {
      uint64_t start, size;
    };
    std::vector<Piece> pieces;
    for (uint64_t at = 0; at < old_.size();) {
      uint64_t size =
          std::min<uint64_t>(old_.size() - at, random() % 4 == 0 ? 1 + random() % 64 : 1 + random() % 20000);
      pieces.push_back({at, size});
      at += size;
    }
    std::shuffle(pieces.begin(), pieces.end(), random);
    std::vector<uint8_t> expected;
    payload_.check_source("OLD.DAT", stamp_of({reinterpret_cast<const char*>(old_.data()), old_.size()}), {1, 1});
    payload_.open_source("OLD.DAT");
    payload_.open_target("NEW.$$$", 0);
    uint64_t position = 0;
    for (const Piece& p : pieces) {
      payload_.move(int64_t(p.start) - int64_t(position));
      payload_.copy(p.size);
      position = p.start + p.size;
      expected.insert(expected.end(), old_.begin() + long(p.start), old_.begin() + long(position));
    }
    payload_.close_target(stamp_of({reinterpret_cast<const char*>(expected.data()), expected.size()}));
    payload_.close_source();
    payload_.end();
    expected_ = std::move(expected);
  }

  std::vector<uint8_t> old_, expected_;
  PayloadWriter payload_;
};

TEST_F(SourceReadsTest, ScatteredCopiesReadTheOldFileAboutOnce) {
  struct Case {
    const char* what;
    bool mapping_refused;
    double most_reads;  // bytes read over the file's size
  };
  const Case cases[] = {
      {"mapped: one mapping serves the stamp and every copy", false, 1.0},
      {"not mapped: the stamp, its last blocks kept, then preads sized to the copies", true, 2.0},
  };
  for (const Case& c : cases) {
    if (c.mapping_refused) fail_every(FaultPoint::Map, ENOMEM);
    uint64_t before = bytes_read_of(game("OLD.DAT"));
    RunResult r = run(payload_);
    uint64_t read = bytes_read_of(game("OLD.DAT")) - before;
    disarm_faults();
    ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    EXPECT_EQ(read_file(game("NEW.$$$")).size(), expected_.size()) << c.what;
    EXPECT_LE(double(read), c.most_reads * double(old_.size())) << c.what << ": " << read << " bytes read";
    // The stamp alone reads the file whole.
    EXPECT_GE(read, old_.size()) << c.what;
    std::cout << c.what << ": " << double(read) / double(old_.size()) << " x the file read\n";
  }
}

// The stamp of a file that is not mapped leaves its last blocks for the
// copies; a file installed over it before its block is read afresh, not
// served from the blocks of the one stamped.
TEST_F(EngineTest, BlocksKeptFromAStampServeOnlyTheFileStamped) {
  constexpr size_t kSize = 1 << 20;
  const std::string stamped(kSize, 'o'), installed(kSize, 'n');
  write_file(game("DATA.BIN"), stamped);
  fail_every(FaultPoint::Map, ENOMEM);
  RunResult r = run(install_over_a_stamped_source(stamped, installed));
  disarm_faults();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(game("COPY.$$$")) == installed);  // a mismatch is 1 MiB to print
}

// REPLACE differences rebuilt over old bytes read through the block cache,
// its blocks and the reads past them: mapped or not, the same new file.
TEST_F(SourceReadsTest, DifferencesAreRebuiltOverTheBlocksAsOverAMapping) {
  if (!compression_built()) GTEST_SKIP() << "built without zstd";
  std::mt19937_64 random(5);
  PayloadWriter w;
  w.open_source("OLD.DAT");
  w.open_target("NEW.$$$", 0);
  std::vector<uint8_t> made;
  uint64_t position = 0;
  for (int i = 0; i < 3000; ++i) {
    uint64_t start = random() % (old_.size() - 70000), size = 1 + random() % (i % 10 == 0 ? 66000 : 300);
    w.move(int64_t(start) - int64_t(position));
    std::vector<uint8_t> bytes(old_.begin() + long(start), old_.begin() + long(start + size));
    for (size_t k = 0; k < bytes.size(); k += 7) bytes[k] ^= 0x20;
    w.replace(bytes);
    made.insert(made.end(), bytes.begin(), bytes.end());
    position = start + size;
  }
  w.close_target(stamp_of({reinterpret_cast<const char*>(made.data()), made.size()}));
  w.close_source();
  w.end();
  std::vector<uint8_t> packed = compress_payload_with_differences(
      w.payload(), [&](const std::string&) { return std::span<const uint8_t>(old_); });
  // Bits turned: the differences are xored.
  uint8_t codec = packed[packed.size() - kEnvelopeSize + EnvelopeLayout::kCodec];
  ASSERT_TRUE(codec == codec_of(true, false, false, DifferenceKind::Xored) ||
              codec == codec_of(true, false, true, DifferenceKind::Xored))
      << int(codec);
  for (bool mapping_refused : {false, true}) {
    if (mapping_refused) fail_every(FaultPoint::Map, ENOMEM);
    RunResult r = run_bytes(packed);
    disarm_faults();
    ASSERT_EQ(r.exit_code, 0) << mapping_refused << ": " << r.err;
    EXPECT_TRUE(read_file(game("NEW.$$$")) == std::string(made.begin(), made.end())) << mapping_refused;
  }
}

}  // namespace
}  // namespace haldrun::testing
