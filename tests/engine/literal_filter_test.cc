// Compressed payloads whose targets' ADD literals travel as their
// differences against the literal before: undone by the join as the run
// reads them, on every way the installer decodes, chosen by the packer
// only where they pack smaller, and caught by the target's stamp where a
// difference is damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/common/texts.h"
#include "engine/format/envelope.h"
#include "engine/format/literal_filter.h"
#include "engine/format/payload_packer.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A slow wave with a little noise, as 8-bit sound is: each byte near the
// one before it.
Bytes sound(size_t size, uint32_t seed) {
  Bytes bytes(size);
  int level = 128;
  for (uint8_t& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    level = std::clamp(level + int(seed >> 24) % 7 - 3, 0, 255);
    b = uint8_t(level);
  }
  return bytes;
}

std::string text_of(const Bytes& b) { return {b.begin(), b.end()}; }

uint8_t codec_of_file(const Bytes& file) { return file[file.size() - kEnvelopeSize + EnvelopeLayout::kCodec]; }

TEST(LiteralFilter, UndoesWhatItCodesAcrossPiecesOfAnySize) {
  Bytes plain = sound(1000, 5);
  for (uint8_t stride = 1; stride <= kMostFilterStride; ++stride) {
    Bytes coded = plain;
    LiteralFilter coder, undoer;
    coder.start(stride);
    undoer.start(stride);
    // Pieces of 1, 2, 3 ... bytes on one side, 7 at a time on the other.
    for (size_t at = 0, n = 1; at < coded.size(); at += n, ++n)
      coder.code(coded.data() + at, std::min(n, coded.size() - at));
    EXPECT_EQ(coded[stride], uint8_t(plain[stride] - plain[0])) << int(stride);
    EXPECT_EQ(coded[0], plain[0]) << int(stride);
    for (size_t at = 0; at < coded.size(); at += 7) undoer.undo(coded.data() + at, std::min<size_t>(7, coded.size() - at));
    EXPECT_EQ(coded, plain) << int(stride);
  }
}

// Long pieces are undone many bytes at a time: the same bytes as one at a
// time, whatever a piece's length and wherever it starts.
TEST(LiteralFilter, UndoesLongPiecesAsShortOnes) {
  Bytes plain = sound(5000, 9);
  const std::vector<size_t> kPieces[] = {{1}, {15}, {16}, {17}, {31, 16, 1, 33}, {4096}, {3, 1000, 2, 64}};
  for (uint8_t stride = 1; stride <= kMostFilterStride; ++stride) {
    Bytes coded = plain;
    LiteralFilter coder;
    coder.start(stride);
    coder.code(coded.data(), coded.size());
    for (const std::vector<size_t>& pieces : kPieces) {
      Bytes undone = coded;
      LiteralFilter undoer;
      undoer.start(stride);
      for (size_t at = 0, k = 0; at < undone.size(); ++k) {
        size_t n = std::min(pieces[k % pieces.size()], undone.size() - at);
        undoer.undo(undone.data() + at, n);
        at += n;
      }
      EXPECT_EQ(undone, plain) << int(stride) << " in pieces of " << pieces.front() << " first";
    }
  }
}

// A created file whose bytes follow each other closely, and a text that
// does not: the packer filters the first only.
struct CreatedCase {
  const char* name;
  size_t size;
  DealRule rule;  // a small "from" deals the literals into frames
};
void PrintTo(const CreatedCase& c, std::ostream* out) { *out << c.name; }

const CreatedCase kCreated[] = {
    {"DecodedAtOnce", 20000, {}},
    {"DecodedOnThreads", 3 << 20, {}},
    {"DealtIntoFrames", 600000, {100000, {3, 64 * 1024}}},
};

class FilteredCreatedFile : public EngineTest, public ::testing::WithParamInterface<CreatedCase> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    sound_ = sound(GetParam().size, 11);
    text_ = noise_bytes(5000, 3);
    plain_.message("MISE A JOUR\n");
    create("SON.VOC", sound_);
    create("BRUIT.DAT", text_);
    plain_.end();
    fs::create_directory("AVELIN");
  }
  void create(const std::string& name, const Bytes& bytes) {
    plain_.message("création " + name + "\n");
    plain_.open_target("0.$$$", uint32_t(bytes.size()));
    plain_.add(bytes);
    plain_.close_target(stamp_of(text_of(bytes)));
    plain_.install("0.$$$", name);
  }
  Bytes sound_, text_;
  PayloadWriter plain_;
};

INSTANTIATE_TEST_SUITE_P(Sizes, FilteredCreatedFile, ::testing::ValuesIn(kCreated),
                         [](const ::testing::TestParamInfo<CreatedCase>& c) { return c.param.name; });

TEST_P(FilteredCreatedFile, IsWrittenAsThePlainPayloadWritesIt) {
  RunResult plain = run(plain_);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  Bytes file = compress_payload_with_differences(
      plain_.payload(), [](const std::string&) -> std::span<const uint8_t> { throw std::runtime_error("no old file"); },
      Packing{kDefaultLevel, GetParam().rule});
  EXPECT_EQ(codec_of_file(file), kCodecZstdFiltered);
  EXPECT_LT(file.size(), compress_payload(plain_.payload(), {kDefaultLevel, GetParam().rule}).size());
  std::vector<uint8_t> filters;
  Bytes streams = unpack_streams(file, find_payload(file.data() + file.size() - kEnvelopeSize, kEnvelopeSize,
                                                    file.size()).envelope, &filters);
  EXPECT_EQ(filters, (std::vector<uint8_t>{1, kNoFilter}));
  Bytes plain_bytes = plain_.payload();
  EXPECT_EQ(streams, Bytes(plain_bytes.begin(), plain_bytes.end() - long(kTrailerSize)));

  fs::remove_all("AVELIN");
  fs::create_directory("AVELIN");
  RunResult r = run_bytes(file);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(read_file(game("SON.VOC")), text_of(sound_));
  EXPECT_EQ(read_file(game("BRUIT.DAT")), text_of(text_));
}

// One difference damaged (every literal from the 1000th on one higher in
// the bytes filtered, the envelope made good): the file written is not the
// one stamped, and the stamp says so before it is installed.
TEST_P(FilteredCreatedFile, ADamagedDifferenceIsCaughtByTheTargetsStamp) {
  PayloadWriter damaged;
  Bytes wrong = sound_;
  for (size_t i = 1000; i < wrong.size(); ++i) ++wrong[i];
  damaged.message("création SON.VOC\n");
  damaged.open_target("0.$$$", uint32_t(wrong.size()));
  damaged.add(wrong);
  damaged.close_target(stamp_of(text_of(sound_)));
  damaged.install("0.$$$", "SON.VOC");
  damaged.end();
  RunResult r = run_bytes(compress_payload_filtered(damaged.payload(), {1}, false, GetParam().rule));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, std::string(texts::kChecksumFailed) + " C:\\AVELIN\\0.$$$\n");
  EXPECT_FALSE(fs::exists(game("SON.VOC")));
}

// The filter follows a target's ADD literals only: in an update, the
// literals after a copy are coded against the literal before them, a
// REPLACE's are left as they are, and every stride the envelope can say
// comes back.
class FilteredUpdate : public EngineTest {};

TEST_F(FilteredUpdate, AStretchAfterACopyIsWrittenAsThePlainPayloadWritesIt) {
  Bytes old = noise_bytes(4000, 9), added = sound(3000, 4), replaced = sound(500, 6);
  Bytes made(old.begin(), old.begin() + 1000);
  made.insert(made.end(), added.begin(), added.end());
  made.insert(made.end(), replaced.begin(), replaced.end());
  made.insert(made.end(), old.begin() + 1500, old.begin() + 1600);
  made.push_back(7);
  PayloadWriter w;
  w.open_target("0.$$$", uint32_t(made.size()));
  w.open_source("OLD.DAT");
  w.copy(1000);
  w.add(added);
  w.replace(replaced);
  w.copy(100);
  w.add(Bytes{7});
  w.close_source();
  w.close_target(stamp_of(text_of(made)));
  w.install("0.$$$", "OLD.DAT");
  w.end();
  for (uint8_t stride = 0; stride <= kMostFilterStride; ++stride) {
    fs::remove_all("AVELIN");
    fs::create_directory("AVELIN");
    write_file(game("OLD.DAT"), old);
    RunResult r = run_bytes(compress_payload_filtered(w.payload(), {stride}));
    EXPECT_EQ(r.exit_code, 0) << int(stride) << r.err;
    EXPECT_EQ(read_file(game("OLD.DAT")), text_of(made)) << int(stride);
  }
}

}  // namespace
}  // namespace haldrun::testing
