// Compressed payloads whose REPLACE literals travel as differences against
// the old bytes: rebuilt by the run wherever the source stands, caught by
// the stamp where a difference is damaged, and refused, before any
// command, by a reader that does not know the codec.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/format/envelope.h"
#include "engine/format/payload_packer.h"
#include "engine/format/replace_difference.h"
#include "engine/common/texts.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Writes the edits of one update and keeps the new file they make, as the
// installer would make it from old: a copy at or past the end gives 0xFF
// and leaves the position there, a REPLACE skips its bytes.
class EditsOf {
 public:
  EditsOf(const Bytes& old, PayloadWriter& out) : old_(old), out_(out) {}
  void copy(uint32_t n) {
    out_.copy(n);
    for (uint32_t i = 0; i < n; ++i) made.push_back(position_ + i < old_.size() ? old_[position_ + i] : 0xFF);
    position_ = position_ < old_.size() ? std::min<uint64_t>(position_ + n, old_.size()) : position_;
  }
  // n new bytes over the old ones from the position: each old byte plus
  // plus + (i % 3), the way shifted addresses differ; a REPLACE subtracted
  // as one number then carries into about half its bytes, or nearly all
  // with plus 255.
  void replace(uint32_t n, uint8_t plus = 0x80) {
    Bytes bytes(n);
    for (uint32_t i = 0; i < n; ++i)
      bytes[i] = uint8_t((position_ + i < old_.size() ? old_[position_ + i] : 0x40) + plus + i % 3);
    out_.replace(bytes);
    last_literal = out_.data().size() - 1;
    made.insert(made.end(), bytes.begin(), bytes.end());
    position_ += n;
  }
  void move(int64_t by) {
    out_.move(by);
    position_ = uint64_t(int64_t(position_) + by);
  }
  void reopen() {
    out_.close_source();
    out_.open_source("OLD.DAT");
    position_ = 0;
  }
  Bytes made;
  size_t last_literal = 0;  // where in the edits' data stream

 private:
  const Bytes& old_;
  PayloadWriter& out_;
  uint64_t position_ = 0;
};

struct Cover {
  const char* name;
  size_t old_size;
  std::function<void(EditsOf&)> edits;
};

// Covers where the source stands anywhere: in the middle of a small file
// read whole and of a large one mapped, reaching past the old file's end,
// right after a seek back, across a source closed and opened again, and
// longer than one command.
const Cover kCovers[] = {
    {"Interleaved", 5000,
     [](EditsOf& e) {
       for (int i = 0; i < 900; ++i) e.copy(3), e.replace(1 + i % 4);
     }},
    {"PastTheOldEnd", 1000,
     [](EditsOf& e) {
       e.copy(900);
       e.replace(300);
       e.copy(5);
       e.replace(2);
     }},
    {"AfterASeekBack", 300000,
     [](EditsOf& e) {
       e.copy(200000);
       e.move(-150000);
       e.replace(700);
       e.move(90000);
       e.replace(3);
     }},
    {"AcrossASourceReopened", 4000,
     [](EditsOf& e) {
       e.copy(100);
       e.replace(50);
       e.reopen();
       e.replace(60);
       e.copy(10);
     }},
    {"LongerThanOneCommand", 400000,
     [](EditsOf& e) {
       e.copy(10);
       e.replace(150000, 0xFF);
       e.copy(100);
     }},
};

void PrintTo(const Cover& c, std::ostream* out) { *out << c.name; }

class ReplaceDifferenceTest : public EngineTest, public ::testing::WithParamInterface<Cover> {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const Cover& c = GetParam();
    old_ = noise_bytes(c.old_size, 7);
    PayloadWriter edits;
    EditsOf e(old_, edits);
    c.edits(e);
    new_ = e.made;
    plain_.message("MISE A JOUR\n");
    plain_.open_target("0.$$$", uint32_t(new_.size()));
    plain_.open_source("OLD.DAT");
    last_literal_ = plain_.data().size() + e.last_literal;
    plain_.append(edits);
    plain_.close_source();
    plain_.close_target(stamp_of(std::string(new_.begin(), new_.end())));
    plain_.install("0.$$$", "OLD.DAT");
    plain_.end();
  }
  void lay_down() {
    fs::remove_all("AVELIN");
    fs::create_directory("AVELIN");
    write_file(game("OLD.DAT"), old_);
  }
  Bytes packed(const Bytes& plain) {
    return compress_payload_with_differences(plain, [&](const std::string& name) {
      if (name != "OLD.DAT") throw std::runtime_error("no old file " + name);
      return std::span<const uint8_t>(old_);
    });
  }
  std::string as_text(const Bytes& b) { return {b.begin(), b.end()}; }

  Bytes old_, new_;
  PayloadWriter plain_;
  size_t last_literal_ = 0;  // of the plain payload's data stream
};

INSTANTIATE_TEST_SUITE_P(Covers, ReplaceDifferenceTest, ::testing::ValuesIn(kCovers),
                         [](const ::testing::TestParamInfo<Cover>& c) { return c.param.name; });

constexpr DifferenceKind kKinds[] = {DifferenceKind::Subtracted, DifferenceKind::Xored, DifferenceKind::Carried};

// A compressed file given another codec, its envelope's CRC made good.
Bytes with_codec(Bytes file, uint8_t codec) {
  uint8_t* envelope = file.data() + file.size() - kEnvelopeSize;
  envelope[EnvelopeLayout::kCodec] = codec;
  encode_u32le(envelope + EnvelopeLayout::kCrc,
               crc_extend(0, file.data(), file.size() - kEnvelopeSize + EnvelopeLayout::kCrc));
  return file;
}

TEST_P(ReplaceDifferenceTest, RebuildsTheNewFileAsThePlainPayloadWrites) {
  lay_down();
  RunResult plain = run(plain_);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(read_file(game("OLD.DAT")), as_text(new_));

  Bytes file = packed(plain_.payload());
  const uint8_t* tail = file.data() + file.size() - kEnvelopeSize;
  Envelope e = find_payload(tail, kEnvelopeSize, file.size()).envelope;
  EXPECT_EQ(tail[EnvelopeLayout::kCodec], codec_of(true, false, e.modelled));
  EXPECT_TRUE(e.differences);
  lay_down();
  RunResult r = run_bytes(file);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(read_file(game("OLD.DAT")), as_text(new_));
}

// Each kind of difference rebuilt wherever the source stands, whichever
// the packer would choose here.
TEST_P(ReplaceDifferenceTest, RebuildsEachKindOfDifference) {
  for (DifferenceKind kind : kKinds) {
    Bytes coded = with_replace_differences(
                      plain_.payload(), [&](const std::string&) { return std::span<const uint8_t>(old_); }, kind)
                      .bytes;
    Bytes file = with_codec(compress_payload(coded), codec_of(true, false, false, kind));
    lay_down();
    RunResult r = run_bytes(file);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(game("OLD.DAT")), as_text(new_)) << int(kind);
  }
}

// The difference of the last REPLACE literal damaged in the payload's
// data stream, the envelope made good around it: the bytes rebuilt are not
// the new file's, and the target's stamp says so.
// Packed on one processor, on several, or where no thread will start, the
// payload is the same: where and beside what its frames are packed decides
// nothing.
TEST_P(ReplaceDifferenceTest, IsPackedTheSameOnAnyCountOfProcessors) {
  Bytes on_one;
  {
    HeldToProcessors held(1);
    on_one = packed(plain_.payload());
  }
  for (unsigned processors : {3u, 8u}) {
    HeldToProcessors held(processors);
    EXPECT_TRUE(packed(plain_.payload()) == on_one) << processors << " processors";
  }
  ThreadsRefused refused;
  EXPECT_TRUE(packed(plain_.payload()) == on_one) << "no thread started";
}

TEST_P(ReplaceDifferenceTest, ADamagedDifferenceIsCaughtByTheTargetsStamp) {
  for (DifferenceKind kind : kKinds) {
    Bytes coded = with_replace_differences(
                      plain_.payload(), [&](const std::string&) { return std::span<const uint8_t>(old_); }, kind)
                      .bytes;
    coded[last_literal_] ^= 0x01;
    Bytes file = with_codec(compress_payload(coded), codec_of(true, false, false, kind));
    lay_down();
    RunResult r = run_bytes(file);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, std::string(texts::kChecksumFailed) + " C:\\AVELIN\\0.$$$\n");
    EXPECT_EQ(read_file(game("OLD.DAT")), as_text(old_)) << int(kind);
  }
}

// The payload made good, but with a codec byte no reader knows: refused
// before any command, as an installer that knows only the first codec
// refuses the differences.
TEST(ReplaceDifferenceCodec, AnUnknownCodecIsAReadErrorBeforeAnyCommand) {
  PayloadWriter w;
  w.message("MISE A JOUR\n");
  w.end();
  Bytes good = compress_payload(w.payload());
  // Kinds of difference for payloads with none (the odd codecs past 8)
  // name nothing.
  for (uint8_t codec : {0, 9, 11, 13, 15, 17, 19, 21, 23, kMostCodec + 1, 0xFF}) {
    Bytes odd = with_codec(good, codec);
    const uint8_t* envelope = odd.data() + odd.size() - kEnvelopeSize;
    EXPECT_EQ(find_payload(envelope, kEnvelopeSize, odd.size()).kind, PayloadKind::None) << int(codec);
  }
  for (uint8_t codec : {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24}) {
    Bytes known = with_codec(good, codec);
    const uint8_t* envelope = known.data() + known.size() - kEnvelopeSize;
    Envelope e = find_payload(envelope, kEnvelopeSize, known.size()).envelope;
    EXPECT_EQ(find_payload(envelope, kEnvelopeSize, known.size()).kind, PayloadKind::Packed) << int(codec);
    EXPECT_EQ(codec_of(e.differences, e.filtered, e.modelled, e.difference_kind), codec);
  }
}

// One REPLACE of replaced over old, packed as build --compress packs it.
Bytes one_replace_packed(const Bytes& old, const Bytes& replaced, Bytes* plain = nullptr) {
  PayloadWriter w;
  w.open_target("0.$$$", 0);
  w.open_source("OLD.DAT");
  w.replace(replaced);
  w.end();
  if (plain) *plain = w.payload();
  return compress_payload_with_differences(w.payload(),
                                           [&](const std::string&) { return std::span<const uint8_t>(old); });
}

// Bits turned here and there in a table: the differences are xored, each
// turned byte then one value where subtracted it is one of two.
TEST(ReplaceDifferenceCodec, TurnedBitsAreXored) {
  Bytes old = noise_bytes(60000, 5), turned = old;
  for (size_t i = 0; i < turned.size(); i += 3 + i % 5) turned[i] ^= 0x40;
  Bytes file = one_replace_packed(old, turned);
  EXPECT_EQ(file[file.size() - kEnvelopeSize + EnvelopeLayout::kCodec],
            codec_of(true, false, false, DifferenceKind::Xored));
}

// Calls whose addresses all moved by more than a byte's reach: each
// REPLACE of an address subtracted as one number is the same four bytes,
// where subtracted byte by byte its higher bytes depend on the borrow.
TEST(ReplaceDifferenceCodec, AddressesMovedFarAreSubtractedAsNumbers) {
  Bytes old = noise_bytes(50000, 6);
  PayloadWriter w;
  w.open_target("0.$$$", 0);
  w.open_source("OLD.DAT");
  for (size_t at = 0; at + 5 <= old.size(); at += 5) {
    w.copy(1);
    uint32_t address = decode_u32le(old.data() + at + 1) + 0x12F3;
    Bytes moved(4);
    encode_u32le(moved.data(), address);
    w.replace(moved);
  }
  w.end();
  Bytes file =
      compress_payload_with_differences(w.payload(), [&](const std::string&) { return std::span<const uint8_t>(old); });
  EXPECT_EQ(file[file.size() - kEnvelopeSize + EnvelopeLayout::kCodec],
            codec_of(true, false, false, DifferenceKind::Carried));
}

// Bytes that pack far smaller than their differences against unlike old
// ones (a run of one byte over noise) keep the first codec, which every
// installer reads.
TEST(ReplaceDifferenceCodec, BytesThatPackSmallerThanTheirDifferencesStayBytes) {
  Bytes plain;
  Bytes file = one_replace_packed(noise_bytes(20000, 3), Bytes(20000, 'A'), &plain);
  EXPECT_EQ(file[file.size() - kEnvelopeSize + EnvelopeLayout::kCodec], kCodecZstd);
  EXPECT_EQ(file, compress_payload(plain));
}

// The walk that codes the differences follows the source as the run moves
// it: never to before the start, a copy past the end leaving it there.
TEST(ReplaceDifferenceCodec, TheCodingFollowsTheSourceAsTheRunMovesIt) {
  Bytes old = {10, 20, 30};
  auto payload = [](Bytes first, Bytes second, Bytes third) {
    PayloadWriter w;
    w.open_source("A");
    w.copy(5);         // two past the end: the position stays at 3
    w.replace(first);  // at 3, past the end
    w.move(-100);      // before the start: stays at 4
    w.replace(second);
    w.move(-5);
    w.replace(third);
    w.end();
    return w.payload();
  };
  CodedPayload coded = with_replace_differences(payload({1}, {2}, {25, 30}),
                                                [&](const std::string&) { return std::span<const uint8_t>(old); });
  EXPECT_EQ(coded.replaces, 3u);
  EXPECT_EQ(coded.bytes, payload({uint8_t(1 - 0xFF)}, {uint8_t(2 - 0xFF)}, {25 - 10, 30 - 20}));
}

}  // namespace
}  // namespace haldrun::testing
