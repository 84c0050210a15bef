// Compressed payloads through the engine: the same run as the plain one,
// damage found before anything is written, streams that end early, and
// windows past the decoder's limit.
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "engine/format/envelope.h"
#include "engine/packed/frame_ring.h"
#include "engine/format/interleave.h"
#include "engine/packed/packed_stream.h"
#include "engine/format/payload_packer.h"
#include "engine/packed/zstd_frame.h"
#include "host/disk.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> noise(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The data stream joined from parts cut in pieces of piece bytes, asked for
// ask bytes at a time.
std::vector<uint8_t> joined_in_pieces(std::span<const uint8_t> commands, const SplitData& parts, size_t piece,
                                      size_t ask, size_t limit) {
  ChoppedSource walked(commands, piece), operands(parts.operands, piece), seeks(parts.seeks, piece),
      literals(parts.literals, piece);
  Interleaver join(walked, {operands, seeks, literals});
  std::vector<uint8_t> joined;
  for (std::vector<uint8_t> out(ask); joined.size() <= limit;) {
    size_t n = join.fill(out.data(), out.size());
    joined.insert(joined.end(), out.begin(), out.begin() + long(n));
    if (n < out.size()) break;
  }
  return joined;
}

// An update of an old file by a copy and a replace for every two of its
// bytes, and a created file that does not compress.
struct UpdateSize {
  const char* name;
  size_t old_size, created_size;
};
// The ways the installer decodes a payload: whole at its first read (packed
// in a few KB), round rings with the command stream decoded once for both
// of its readers (200,000 commands, 700 KB of literals), and with it
// decoded twice, for a command stream of more than 2 MiB.
const UpdateSize kUpdateSizes[] = {
    {"WholeAtOnce", 2000, 3000},
    {"Streamed", 200000, 700000},
    {"LongCommandStream", 2200000, 100000},
};

void PrintTo(const UpdateSize& size, std::ostream* out) { *out << size.name; }

struct Update {
  std::vector<uint8_t> old_file;
  std::vector<uint8_t> new_file, created;
  PayloadWriter payload;

  explicit Update(const UpdateSize& size) : old_file(noise(size.old_size, 1)), created(noise(size.created_size, 2)) {
    payload.message("MISE A JOUR\n");
    payload.open_target("0.$$$", 0);
    payload.open_source("OLD.DAT");
    for (size_t i = 0; i < old_file.size(); i += 2) {
      uint8_t changed = uint8_t(old_file[i + 1] ^ 0x5A);
      payload.copy(1);
      payload.replace({&changed, 1});
      new_file.push_back(old_file[i]);
      new_file.push_back(changed);
    }
    payload.close_source();
    payload.close_target(stamp_of(as_text(new_file)));
    payload.install("0.$$$", "OLD.DAT");
    payload.message("creating NEW.DAT ... ");
    payload.open_target("0.$$$", 0);
    payload.add(created);
    payload.close_target(stamp_of(as_text(created)));
    payload.install("0.$$$", "NEW.DAT");
    payload.end();
  }
};

// The data stream taken apart and joined again on a walk of the commands,
// byte for byte, whatever the commands and whatever follows them.
TEST(DataParts, JoinAgainAsTheyWereTakenApart) {
  PayloadWriter every;
  every.message("MISE A JOUR\n");
  every.find_source("pas ici", {"A.EXE", "B\\C.DAT"});
  every.check_source("A.EXE", {5, 1}, {7, 2});
  every.need_space(12345);
  every.open_target("0.$$$", 7);
  every.open_source("A.EXE");
  std::vector<uint8_t> literals = noise(70000, 4);
  for (Family f : {Family::Add, Family::Copy, Family::Skip, Family::Back, Family::Replace})
    for (uint32_t count : {1u, 2u, 200u, 60000u})
      every.edit(f, *length_class_for(count), count,
                 f == Family::Add || f == Family::Replace ? std::span<const uint8_t>(literals).first(count)
                                                          : std::span<const uint8_t>());
  every.seek_forward(100000);
  every.seek_back(5);
  every.close_source();
  every.close_target({7, 3});
  every.install("0.$$$", "A.EXE");
  every.open_source("A.EXE");
  every.move(-300000);  // a seek back, among the others
  every.close_source();
  PayloadWriter unknown = every, extra = every;
  every.end();
  unknown.raw_opcode(200);  // an opcode past the command set ends the walk
  unknown.raw_data(literals);
  extra.end();
  extra.raw_data(std::span<const uint8_t>(literals).first(10));  // data no command reads
  for (const PayloadWriter* p : {&every, &unknown, &extra}) {
    SplitData parts = split_data(p->data(), p->commands());
    EXPECT_EQ(parts.seeks.size(), 12u);
    SpanSource commands(p->commands()), operands(parts.operands), seeks(parts.seeks), literal_part(parts.literals);
    Interleaver join(commands, {operands, seeks, literal_part});
    std::vector<uint8_t> joined(p->data().size() + 1);
    joined.resize(join.fill(joined.data(), joined.size()));
    EXPECT_EQ(joined, p->data());
    // Pieces and asks cut anywhere, down to a byte, join the same.
    for (size_t piece : {size_t(1), size_t(17), size_t(4096)})
      for (size_t ask : {size_t(1), size_t(5), size_t(70001)})
        EXPECT_EQ(joined_in_pieces(p->commands(), parts, piece, ask, p->data().size()), p->data())
            << "pieces of " << piece << ", asked " << ask << " at a time";
  }
  PayloadWriter short_data;
  short_data.raw_opcode(OP_NEED_SPACE);  // its u32 is missing
  EXPECT_THROW(split_data(short_data.data(), short_data.commands()), std::runtime_error);
}

// The bytes of a payload packed as given, in an envelope made good.
std::vector<uint8_t> enveloped(std::vector<uint8_t> operands, const std::vector<uint8_t>& seeks,
                               const std::vector<uint8_t>& literals, const std::vector<uint8_t>& commands, Envelope e) {
  e.packed_operands = uint32_t(operands.size());
  e.packed_seeks = uint32_t(seeks.size());
  e.packed_literals = uint32_t(literals.size());
  e.packed_commands = uint32_t(commands.size());
  operands.insert(operands.end(), seeks.begin(), seeks.end());
  operands.insert(operands.end(), literals.begin(), literals.end());
  operands.insert(operands.end(), commands.begin(), commands.end());
  append_envelope(operands, e);
  return operands;
}
std::vector<uint8_t> part(const std::vector<uint8_t>& packed, uint64_t offset, uint64_t size) {
  return {packed.begin() + long(offset), packed.begin() + long(offset + size)};
}

class PackedPayloadTest : public EngineTest, public ::testing::WithParamInterface<UpdateSize> {
 protected:
  void lay_down() {
    fs::remove_all("AVELIN");
    fs::create_directory("AVELIN");
    write_file(game("OLD.DAT"), update_.old_file);
  }
  void expect_untouched(const char* what) {
    EXPECT_EQ(read_file(game("OLD.DAT")), as_text(update_.old_file)) << what;
    EXPECT_FALSE(exists(game("NEW.DAT"))) << what;
    EXPECT_FALSE(exists(game("0.$$$"))) << what;
  }
  Update update_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Decodings, PackedPayloadTest, ::testing::ValuesIn(kUpdateSizes),
                         [](const ::testing::TestParamInfo<UpdateSize>& size) { return size.param.name; });

// Literals dealt in chunks of a KiB, however few: in three streams, and in
// the most, some of which then hold one chunk or none.
const DealRule kSmallDeals[] = {{0, {3, kDealUnit}}, {0, {kMostLiteralStreams, kDealUnit}}};

Envelope envelope_of(const std::vector<uint8_t>& packed) {
  return find_payload(packed.data() + packed.size() - kEnvelopeSize, kEnvelopeSize, packed.size()).envelope;
}

TEST_P(PackedPayloadTest, RunsAsThePlainPayloadDoes) {
  lay_down();
  RunResult plain = run(update_.payload);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(read_file(game("OLD.DAT")), as_text(update_.new_file));
  const std::vector<uint8_t>& streams = update_.payload.payload();
  // The author's levels, the fastest and the smallest, read alike.
  std::vector<std::vector<uint8_t>> packings = {compress_payload(streams), compress_payload(streams, {1, {}}),
                                                compress_payload(streams, {kMostLevel, {}})};
  for (const DealRule& rule : kSmallDeals) {
    packings.push_back(compress_payload(streams, {kDefaultLevel, rule}));
    EXPECT_EQ(envelope_of(packings.back()).deal.streams, rule.deal.streams);
  }
  for (const std::vector<uint8_t>& packed : packings) {
    EXPECT_LT(packed.size(), streams.size());
    EXPECT_TRUE(unpack_streams(packed, envelope_of(packed)) ==
                std::vector<uint8_t>(streams.begin(), streams.end() - kTrailerSize));
    std::vector<uint8_t> behind_program(4096, 0x90);  // stands for the installer's image
    behind_program.insert(behind_program.end(), packed.begin(), packed.end());
    for (const std::vector<uint8_t>* file : {&packed, &std::as_const(behind_program)}) {
      lay_down();
      RunResult r = run_bytes(*file);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, plain.out);
      EXPECT_EQ(read_file(game("OLD.DAT")), as_text(update_.new_file));
      EXPECT_EQ(read_file(game("NEW.DAT")), as_text(update_.created));
    }
  }
}

// A thread the system will not start is never taken for damage: wherever
// the starts run out, the run comes out whole, or ends saying memory ran
// out. None started at all, a streamed payload ends before any command.
TEST_P(PackedPayloadTest, ThreadsThatWillNotStartAreNeverAReadError) {
  const std::vector<uint8_t> packed = compress_payload(update_.payload.payload());
  bool streamed = std::string(GetParam().name) != "WholeAtOnce";
  for (int allowed = 0; allowed <= 8; ++allowed) {
    lay_down();
    RunResult r{};
    {
      ThreadsRefused refusing(allowed);
      r = run_bytes(packed);
    }
    if (r.exit_code == 0) {
      EXPECT_EQ(read_file(game("OLD.DAT")), as_text(update_.new_file)) << allowed << " allowed";
      EXPECT_EQ(read_file(game("NEW.DAT")), as_text(update_.created)) << allowed << " allowed";
    } else {
      EXPECT_EQ(r.exit_code, 255) << allowed << " allowed";
      EXPECT_EQ(r.err, "out of memory\n") << allowed << " allowed";
    }
    if (allowed == 0 && streamed) {
      EXPECT_EQ(r.err, "out of memory\n");
      expect_untouched("no thread started");
    }
    if (!streamed) {
      EXPECT_EQ(r.exit_code, 0) << r.err;  // decoded on the run's thread
    }
  }
}

// On one processor the run joins the data stream itself, on its own
// thread; on more, a thread of its own joins it ahead, on two only where
// the payload is dense in commands. Either way the run is the plain
// payload's.
TEST_P(PackedPayloadTest, TheJoinRunsAheadWhereItsRuleSays) {
  const std::vector<uint8_t> packed = compress_payload(update_.payload.payload());
  bool streamed = std::string(GetParam().name) != "WholeAtOnce";
  const Envelope e = envelope_of(packed);
  int started[4] = {};
  for (unsigned processors : {1u, 2u, 3u}) {
    lay_down();
    RunResult r{};
    {
      HeldToProcessors held(processors);
      r = run_bytes(packed);
      started[processors] = held.started;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(game("OLD.DAT")), as_text(update_.new_file)) << processors << " processors";
    EXPECT_EQ(read_file(game("NEW.DAT")), as_text(update_.created)) << processors << " processors";
  }
  for (unsigned processors : {2u, 3u}) {
    bool ahead = streamed && joins_ahead(processors, e.command_length, e.data_length);
    EXPECT_EQ(started[processors] - started[1], ahead ? 1 : 0) << processors << " processors";
  }
}

// The join's thread pays on two processors where the run would walk many
// commands for few data bytes; on three and more always, on one never.
TEST(JoinAhead, OnTwoProcessorsOnlyForAPayloadDenseInCommands) {
  struct Case {
    const char* what;
    unsigned processors;
    uint32_t commands, data;
    bool ahead;
  };
  const Case cases[] = {
      {"one processor, dense", 1, 1690038, 3750253, false},
      {"two, dense (a command for 2 data bytes)", 2, 1690038, 3750253, true},
      {"two, a command for 4 data bytes", 2, 1000, 4000, true},
      {"two, a command for 5 data bytes", 2, 1000, 5000, false},
      {"two, long ADDs (a command for 150 data bytes)", 2, 104277, 15783781, false},
      {"three, long ADDs", 3, 104277, 15783781, true},
      {"fifteen, no data", 15, 1000, 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(joins_ahead(c.processors, c.commands, c.data), c.ahead) << c.what;
}

TEST_P(PackedPayloadTest, DamageAnywhereIsAReadErrorBeforeAnyCommand) {
  const std::vector<uint8_t> packed = compress_payload(update_.payload.payload());
  const size_t envelope = packed.size() - kEnvelopeSize;
  Envelope e = find_payload(packed.data() + envelope, kEnvelopeSize, packed.size()).envelope;
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  };
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> bytes = packed;
    bytes[at] ^= 0x10;
    return bytes;
  };
  const Case cases[] = {
      {"a byte of the packed operands", flipped(e.packed_operands / 2)},
      {"the packed seek amounts", flipped(seeks_offset(e))},
      {"a byte of the packed literals", flipped(literals_offset(e) + e.packed_literals / 2)},
      {"the last byte of the packed literals", flipped(commands_offset(e) - 1)},
      {"a byte of the packed commands", flipped(commands_offset(e) + e.packed_commands / 2)},
      {"the decoded data length", flipped(envelope + EnvelopeLayout::kDataLength)},
      {"the packed command length", flipped(envelope + EnvelopeLayout::kPackedCommands)},
      {"the CRC", flipped(envelope + EnvelopeLayout::kCrc)},
      {"the codec", flipped(envelope + EnvelopeLayout::kCodec)},
      {"the marker", flipped(envelope + EnvelopeLayout::kMarker)},
      {"cut by its last byte", {packed.begin(), packed.end() - 1}},
      {"cut in the middle of its literals", part(packed, 0, literals_offset(e) + e.packed_literals / 2)},
      {"its first byte gone", {packed.begin() + 1, packed.end()}},
  };
  for (const Case& c : cases) {
    lay_down();
    RunResult r = run_bytes(c.file);
    EXPECT_EQ(r.exit_code, 255) << c.what;
    EXPECT_EQ(r.err, "read error on patch file\n") << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    expect_untouched(c.what);
  }
}

// A stream whose frame stops short, in an envelope made good around it: the
// run reads what there is and ends where the plain reader would at the
// end of its file.
TEST_P(PackedPayloadTest, AStreamCutShortEndsTheRunWhereItEnds) {
  std::vector<uint8_t> plain = update_.payload.payload();
  std::vector<uint8_t> whole = compress_payload(plain);
  Envelope e = envelope_of(whole);
  std::vector<uint8_t> operands = part(whole, 0, e.packed_operands);
  std::vector<uint8_t> seeks = part(whole, seeks_offset(e), e.packed_seeks);
  std::vector<uint8_t> literals = part(whole, literals_offset(e), e.packed_literals * 2 / 3);
  std::vector<uint8_t> commands = part(whole, commands_offset(e), e.packed_commands);
  lay_down();
  RunResult r = run_bytes(enveloped(operands, seeks, literals, commands, e));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "read error on patch file\n");
  EXPECT_FALSE(exists(game("NEW.DAT")));
}

// The frame's decoded bytes, as its header says.
std::vector<uint8_t> unpacked(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> out(ZSTD_getFrameContentSize(frame.data(), frame.size()));
  out.resize(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()));
  return out;
}

std::vector<uint8_t> pack(const std::vector<uint8_t>& stream, int window_log, bool content_size = true, int level = 1);

// Dealt literals whose frames do not give the literals back, in an
// envelope made good around them: the run ends with the read error where
// they fail it, and the file it would have made is not there.
TEST_P(PackedPayloadTest, DealtFramesThatDoNotHoldTogetherAreAReadError) {
  const DealRule& rule = kSmallDeals[0];
  const std::vector<uint8_t> whole = compress_payload(update_.payload.payload(), {kDefaultLevel, rule});
  const Envelope e = envelope_of(whole);
  std::vector<uint8_t> literals = part(whole, literals_offset(e), e.packed_literals);
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0, at = deal_table_size(e.deal); i < rule.deal.streams; ++i) {
    frames.push_back(part(literals, at, decode_u32le(literals.data() + 4 * i)));
    at += frames.back().size();
  }
  auto dealt_part = [](const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<uint8_t> out(4 * frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      encode_u32le(out.data() + 4 * i, uint32_t(frames[i].size()));
      out.insert(out.end(), frames[i].begin(), frames[i].end());
    }
    return out;
  };
  ASSERT_TRUE(dealt_part(frames) == literals);
  auto with_second = [&](std::vector<uint8_t> frame) {
    std::vector<std::vector<uint8_t>> changed = frames;
    changed[1] = std::move(frame);
    return dealt_part(changed);
  };
  std::vector<uint8_t> second = unpacked(frames[1]), second_short(second.begin(), second.end() - 1),
                       second_long = second, more = noise(3 * kDealUnit, 7);
  second_long.insert(second_long.end(), more.begin(), more.end());
  std::vector<uint8_t> bytes_over = literals;
  bytes_over.push_back(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> literals;
    uint32_t more_data = 0;  // than the data stream holds
  };
  const Case cases[] = {
      {"its second frame cut short", with_second(part(frames[1], 0, frames[1].size() * 2 / 3))},
      {"its second frame a byte short of its chunks", with_second(pack(second_short, 10))},
      // The literals the run reads would all be there, in their order, in a
      // data stream said to be long enough for the rest.
      {"its second frame a round of chunks longer than the first", with_second(pack(second_long, 10)), 1 << 20},
      {"its second frame without its content size", with_second(pack(second, 10, false))},
      {"a byte behind its frames", bytes_over},
  };
  for (const Case& c : cases) {
    lay_down();
    std::vector<uint8_t> operands = part(whole, 0, e.packed_operands), seeks = part(whole, seeks_offset(e), e.packed_seeks),
                         commands = part(whole, commands_offset(e), e.packed_commands);
    Envelope longer = e;
    longer.data_length += c.more_data;
    RunResult r = run_bytes(enveloped(operands, seeks, c.literals, commands, longer));
    EXPECT_EQ(r.exit_code, 255) << c.what;
    EXPECT_EQ(r.err, "read error on patch file\n") << c.what;
    EXPECT_FALSE(exists(game("NEW.DAT"))) << c.what;
  }
}

// A stream packed as one frame with the window given, fast; empty when
// it cannot be.
std::vector<uint8_t> pack(const std::vector<uint8_t>& stream, int window_log, bool content_size, int level) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, content_size);
  std::vector<uint8_t> out(ZSTD_compressBound(stream.size()));
  size_t n = ZSTD_compress2(cctx, out.data(), out.size(), stream.data(), stream.size());
  ZSTD_freeCCtx(cctx);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// A frame of blocks of 128 KiB of byte each, 4 bytes a block: a few packed
// bytes that stand for gigabytes; after the bytes of first, where it has any.
std::vector<uint8_t> rle_frame(uint8_t byte, size_t blocks, const std::vector<uint8_t>& first = {}) {
  std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x40};  // no content size, a 256 KiB window
  if (!first.empty()) {
    uint32_t header = uint32_t(first.size()) << 3;  // a raw block, not the last
    frame.insert(frame.end(), {uint8_t(header), uint8_t(header >> 8), uint8_t(header >> 16)});
    frame.insert(frame.end(), first.begin(), first.end());
  }
  for (size_t i = 0; i < blocks; ++i) {
    uint32_t header = (i + 1 == blocks ? 1u : 0u) | 1u << 1 | uint32_t(128 << 10) << 3;  // an RLE block
    frame.insert(frame.end(), {uint8_t(header), uint8_t(header >> 8), uint8_t(header >> 16), byte});
  }
  return frame;
}

// Bytes that pack with matches at every distance up to a few MiB: runs of
// noise, and runs that repeat what lies further back the further on.
std::vector<uint8_t> echoes(size_t size) {
  std::vector<uint8_t> bytes = noise(size, 4);
  uint32_t seed = 5;
  for (size_t at = 4096; at + 512 <= size; at += 1024) {
    seed = seed * 1664525u + 1013904223u;
    size_t back = 1 + seed % at;
    std::copy_n(bytes.begin() + long(at - back), 512, bytes.begin() + long(at));
  }
  return bytes;
}

// A frame decoded into its own window: every byte as packed, however often
// the ring goes round, up to where a cut frame stops or the stream's length.
struct RingCase {
  const char* name;
  int window_log;
  size_t size;
  bool content_size;  // in the frame's header
  size_t cut;         // packed bytes taken off the end
  size_t length;      // of the stream
};
const RingCase kRingCases[] = {
    {"FlatInItsWindow", 23, 300 << 10, true, 0, SIZE_MAX},
    {"RoundAKiloByteWindow", 10, 1 << 20, true, 0, SIZE_MAX},
    {"RoundWithoutContentSize", 17, 3 << 20, false, 0, SIZE_MAX},
    {"CutShort", 17, 1 << 20, true, 1000, SIZE_MAX},
    {"EndsAtItsLength", 17, 1 << 20, true, 0, 654321},
};

void PrintTo(const RingCase& c, std::ostream* out) { *out << c.name; }

class FrameRingTest : public EngineTest, public ::testing::WithParamInterface<RingCase> {};

INSTANTIATE_TEST_SUITE_P(Frames, FrameRingTest, ::testing::ValuesIn(kRingCases),
                         [](const ::testing::TestParamInfo<RingCase>& c) { return c.param.name; });

TEST_P(FrameRingTest, GivesEveryByteAsPacked) {
  const RingCase& c = GetParam();
  std::vector<uint8_t> content = echoes(c.size);
  std::vector<uint8_t> packed = pack(content, c.window_log, c.content_size, 3);
  ASSERT_FALSE(packed.empty());
  packed.resize(packed.size() - c.cut);
  write_file("frame.zst", packed);
  host::File file = host::open_for_reading("frame.zst");
  PackedPart part{0, uint32_t(packed.size())};
  FrameHeader header = read_frame_header(file, part, kLiteralWindowLog);
  ASSERT_GT(header.decoder_size, 0u);
  DecoderMemory memory(FrameRing::memory_needed(header));
  FrameRing ring(file, part, kLiteralWindowLog, header, memory, c.length);
  ring.start();
  std::vector<uint8_t> read;
  for (const uint8_t *begin, *end; ring.next_piece(begin, end);) {
    // A reader late at its first piece finds the ring full, its decoder waiting.
    if (read.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    read.insert(read.end(), begin, end);
  }
  if (c.cut == 0) {
    content.resize(std::min(content.size(), c.length));
    EXPECT_TRUE(read == content);
  } else {
    EXPECT_LT(read.size(), content.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), content.begin()));
  }
}

// A literal part that asks for a 16 MiB window would take the run past
// its memory: refused at the first literal byte the run reads, so none of
// them reaches the file (its target is opened before them).
using PackedWindowTest = EngineTest;

TEST_F(PackedWindowTest, AWindowPastTheLimitIsAReadError) {
  PayloadWriter p;
  std::vector<uint8_t> big = noise((9 << 20) + 1, 3);
  p.open_target("BIG.$$$", 0);
  p.add(big);
  p.close_target(stamp_of(as_text(big)));
  p.end();
  SplitData parts = split_data(p.data(), p.commands());
  std::vector<uint8_t> literals = pack(parts.literals, kLiteralWindowLog + 1);
  ASSERT_FALSE(literals.empty());
  Envelope e;
  e.data_length = uint32_t(p.data().size());
  e.command_length = uint32_t(p.commands().size());
  RunResult r =
      run_bytes(enveloped(pack(parts.operands, 10), pack(parts.seeks, 10), literals, pack(p.commands(), 10), e));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "read error on patch file\n");
  EXPECT_EQ(exists(game("BIG.$$$")) ? read_file(game("BIG.$$$")) : "", "");
}

// Literals packed in a window of 4 KiB, whose ring goes round hundreds of
// times in a run: the file made is the one the plain payload makes.
TEST_F(PackedWindowTest, LiteralsThatGoRoundASmallRingRunAsPlain) {
  PayloadWriter p;
  std::vector<uint8_t> big = echoes(3 << 20);
  p.open_target("BIG.$$$", 0);
  p.add(big);
  p.close_target(stamp_of(as_text(big)));
  p.install("BIG.$$$", "BIG.DAT");
  p.end();
  SplitData parts = split_data(p.data(), p.commands());
  Envelope e;
  e.data_length = uint32_t(p.data().size());
  e.command_length = uint32_t(p.commands().size());
  RunResult r = run_bytes(
      enveloped(pack(parts.operands, 10), pack(parts.seeks, 10), pack(parts.literals, 12), pack(p.commands(), 10), e));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(read_file(game("BIG.DAT")) == as_text(big));
}

// A command stream whose OP_END comes first, before 2 MiB more: the run ends
// while its decoder's thread still reads the payload file. That thread is
// the data stream's too, so it is stopped before either file is closed.
TEST_F(PackedWindowTest, ACommandDecoderStillRunningAtTheEndStopsBeforeTheFilesClose) {
  PayloadWriter p;
  p.end();
  std::vector<uint8_t> commands = p.commands(), rest = noise((2 << 20) - 1, 9);
  commands.insert(commands.end(), rest.begin(), rest.end());
  SplitData parts = split_data(p.data(), p.commands());
  Envelope e;
  e.data_length = uint32_t(p.data().size());
  e.command_length = uint32_t(commands.size());
  std::vector<uint8_t> packed_commands = pack(commands, kCommandWindowLog);
  ASSERT_GT(packed_commands.size(), 64u << 10);  // decoded on a thread of its own
  RunResult r = run_bytes(enveloped(pack(parts.operands, 10), pack(parts.seeks, 10), pack(parts.literals, 10),
                                    packed_commands, e));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// OP_OPEN_TARGET's name as 2 GiB of 'A' with no NUL, from 64 KiB of packed
// operands: the run stops reading a name past its longest, and so does
// the join of the data stream, which keeps no more of it than that.
TEST_F(PackedWindowTest, AnEndlessNameIsTakenNoFurtherThanTheRunReadsIt) {
  std::vector<uint8_t> commands = {OP_OPEN_TARGET, OP_END}, none;
  Envelope e;
  e.data_length = 1 << 20;
  e.command_length = uint32_t(commands.size());
  RunResult r = run_bytes(enveloped(rle_frame('A', 16 << 10), pack(none, 10), pack(none, 10), pack(commands, 10), e));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "string too long in patch file\n");
  EXPECT_EQ(r.out, "");
}

// OP_MESSAGE, then OP_CLOSE_SOURCE hundreds of millions of times from a few
// KB of RLE blocks, and a data length that promises more bytes than the
// commands take. The join of the data stream hands out the message's bytes
// without walking every command for more, so the run ends at the first
// OP_CLOSE_SOURCE as the plain payload does: decoded on the run's thread,
// and on threads of their own, whose walk then stops with the run.
class IdleCommandsTest : public EngineTest, public ::testing::WithParamInterface<size_t> {};

INSTANTIATE_TEST_SUITE_P(Blocks, IdleCommandsTest, ::testing::Values(size_t(2) << 10, size_t(16) << 10),
                         [](const ::testing::TestParamInfo<size_t>& blocks) {
                           return blocks.param < 4096 ? "DecodedAsRead" : "OnThreadsOfTheirOwn";
                         });

TEST_P(IdleCommandsTest, CommandsWithoutDataDoNotHoldUpTheDataBefore) {
  PayloadWriter plain;
  plain.message("hi\n");
  plain.close_source();
  plain.end();
  RunResult expected = run(plain);
  ASSERT_EQ(expected.exit_code, 255);
  std::vector<uint8_t> message = split_data(plain.data(), plain.commands()).operands, operands = message, none;
  const std::string left_over = "operands no command reads";
  operands.insert(operands.end(), left_over.begin(), left_over.end());
  std::vector<uint8_t> commands = rle_frame(OP_CLOSE_SOURCE, GetParam(), {plain.commands().front()});
  Envelope e;
  e.data_length = 1 << 20;
  e.command_length = uint32_t(1 + GetParam() * (128 << 10));
  std::vector<uint8_t> packed = enveloped(pack(operands, 10), pack(none, 10), pack(none, 10), commands, e);
  if (GetParam() > 4096) {
    ASSERT_GE(packed.size(), 64u << 10);  // each decoded on a thread of its own
  }

  RunResult r = run_bytes(packed);
  EXPECT_EQ(r.exit_code, expected.exit_code);
  EXPECT_EQ(r.err, expected.err);
  EXPECT_EQ(r.out, expected.out);

  // The data stream's first piece: the message's bytes alone. A join that
  // walked the whole command stream first would bring the operands left
  // over, which only the commands' end lets out.
  write_file("idle.bin", packed);
  host::File file = host::open_for_reading("idle.bin");
  e = envelope_of(packed);
  PackedLayout layout{{commands_offset(e), e.packed_commands},
                      {{0, e.packed_operands}, {seeks_offset(e), e.packed_seeks}, {literals_offset(e), e.packed_literals}},
                      e.command_length,
                      e.data_length};
  PackedStreams streams = decode_streams(file, file, layout);
  ASSERT_TRUE(streams.data);
  const uint8_t *begin = nullptr, *end = nullptr;
  ASSERT_TRUE(streams.data->next_piece(begin, end));
  EXPECT_EQ(std::vector<uint8_t>(begin, end), message);
}

}  // namespace
}  // namespace haldrun::testing
