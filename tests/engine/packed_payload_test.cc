// Compressed payloads through the engine: the same run as the plain one,
// damage found before anything is written, streams that end early, and
// windows past the decoder's limit.
#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>

#include "engine/envelope.h"
#include "engine/payload_packer.h"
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

// Enough of both streams that the decoders hand them over in several
// pieces: 200,000 commands, and a created file of 700 KB that does not
// compress.
struct Update {
  std::vector<uint8_t> old_file = noise(200000, 1);
  std::vector<uint8_t> new_file, created = noise(700000, 2);
  PayloadWriter payload;

  Update() {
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

class PackedPayloadTest : public EngineTest {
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
  // The bytes of a payload packed as given, in an envelope made good.
  static std::vector<uint8_t> enveloped(std::vector<uint8_t> data, std::vector<uint8_t> commands, Envelope e) {
    e.packed_data = uint32_t(data.size());
    e.packed_commands = uint32_t(commands.size());
    data.insert(data.end(), commands.begin(), commands.end());
    append_envelope(data, e);
    return data;
  }

  Update update_;
};

TEST_F(PackedPayloadTest, RunsAsThePlainPayloadDoes) {
  lay_down();
  RunResult plain = run(update_.payload);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(read_file(game("OLD.DAT")), as_text(update_.new_file));
  std::vector<uint8_t> packed = compress_payload(update_.payload.payload());
  EXPECT_LT(packed.size(), update_.payload.payload().size());
  std::vector<uint8_t> behind_program(4096, 0x90);  // stands for the installer's image
  behind_program.insert(behind_program.end(), packed.begin(), packed.end());
  for (const auto* file : {&packed, &behind_program}) {
    lay_down();
    RunResult r = run_bytes(*file);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(read_file(game("OLD.DAT")), as_text(update_.new_file));
    EXPECT_EQ(read_file(game("NEW.DAT")), as_text(update_.created));
  }
}

TEST_F(PackedPayloadTest, DamageAnywhereIsAReadErrorBeforeAnyCommand) {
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
      {"a byte of the packed data", flipped(e.packed_data / 2)},
      {"the last byte of the packed data", flipped(e.packed_data - 1)},
      {"a byte of the packed commands", flipped(e.packed_data + e.packed_commands / 2)},
      {"the decoded data length", flipped(envelope + EnvelopeLayout::kDataLength)},
      {"the packed command length", flipped(envelope + EnvelopeLayout::kPackedCommands)},
      {"the CRC", flipped(envelope + EnvelopeLayout::kCrc)},
      {"the codec", flipped(envelope + EnvelopeLayout::kCodec)},
      {"the marker", flipped(envelope + EnvelopeLayout::kMarker)},
      {"cut by its last byte", {packed.begin(), packed.end() - 1}},
      {"cut in the middle of its data", {packed.begin(), packed.begin() + long(e.packed_data / 2)}},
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
TEST_F(PackedPayloadTest, AStreamCutShortEndsTheRunWhereItEnds) {
  std::vector<uint8_t> plain = update_.payload.payload();
  std::vector<uint8_t> whole = compress_payload(plain);
  Envelope e = find_payload(whole.data() + whole.size() - kEnvelopeSize, kEnvelopeSize, whole.size()).envelope;
  std::vector<uint8_t> data(whole.begin(), whole.begin() + long(e.packed_data * 2 / 3));
  std::vector<uint8_t> commands(whole.begin() + e.packed_data, whole.begin() + e.packed_data + e.packed_commands);
  lay_down();
  RunResult r = run_bytes(enveloped(data, commands, e));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "read error on patch file\n");
  EXPECT_FALSE(exists(game("NEW.DAT")));
}

// A frame that asks for a 16 MiB window would take the run past its
// memory: refused at the first byte the run reads of it.
TEST_F(PackedPayloadTest, AWindowPastTheLimitIsAReadError) {
  PayloadWriter p;
  std::vector<uint8_t> big = noise((9 << 20) + 1, 3);
  p.open_target("BIG.$$$", 0);
  p.add(big);
  p.close_target(stamp_of(as_text(big)));
  p.end();
  auto pack = [](const std::vector<uint8_t>& stream, int window_log) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
    std::vector<uint8_t> out(ZSTD_compressBound(stream.size()));
    size_t n = ZSTD_compress2(cctx, out.data(), out.size(), stream.data(), stream.size());
    ZSTD_freeCCtx(cctx);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
  };
  std::vector<uint8_t> data = pack(p.data(), kMaxWindowLog + 1), commands = pack(p.commands(), 10);
  ASSERT_FALSE(data.empty());
  Envelope e;
  e.data_length = uint32_t(p.data().size());
  e.command_length = uint32_t(p.commands().size());
  RunResult r = run_bytes(enveloped(data, commands, e));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "read error on patch file\n");
  EXPECT_FALSE(exists(game("BIG.$$$")));
}

}  // namespace
}  // namespace haldrun::testing
