// Compressed payloads whose names and stamps are coded against those
// before them (codecs 5 to 8): the parts join back into the plain data
// stream byte for byte, the installer runs them as it runs the plain
// payload, and damage to them is caught.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/texts.h"
#include "engine/format/envelope.h"
#include "engine/format/interleave.h"
#include "engine/format/operand_model.h"
#include "engine/format/payload_packer.h"
#include "engine/format/payload_writer.h"
#include "test_support.h"

namespace haldrun::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string as_text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// An update of many small files, as a tree of time zones makes: each file
// checked, then rebuilt by a block of its own (one byte replaced, every
// third one longer by an ADD), in an order that jumps back and forth past
// the near references; one file created from another's bytes (its block's
// first source is not its own), and as many bytes of noise created as
// asked, which make the payload one the installer decodes as it runs.
struct SmallFiles {
  std::vector<std::string> names;
  std::vector<Bytes> old_files, new_files;
  Bytes created, noise;
  PayloadWriter payload;

  explicit SmallFiles(size_t count, size_t noise_size = 0) : noise(noise_bytes(noise_size, 99)) {
    for (size_t i = 0; i < count; ++i) {
      names.push_back("ZONE\\R" + std::to_string(i % 7) + "\\F" + std::to_string(i) + ".TZ");
      old_files.push_back(noise_bytes(40 + i % 90 + (i % 11 == 0 ? 600 : 0), uint32_t(i + 1)));
      Bytes changed = old_files.back();
      changed[i % changed.size()] ^= 0x21;
      if (i % 3 == 0) changed.insert(changed.end(), {'+', '+', '+'});
      new_files.push_back(changed);
    }
    created = Bytes(old_files[0].begin(), old_files[0].begin() + 20);
    payload.message("MISE A JOUR\n");
    payload.find_source("pas ici", {names[0], names[1]});
    for (size_t i = 0; i < count; ++i) payload.check_source(names[i], stamp(old_files[i]), stamp(new_files[i]));
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = i;
    std::reverse(order.begin() + long(count / 3), order.begin() + long(2 * count / 3));
    payload.message("creation NEW.TZ");
    payload.open_target("0.$$$", uint32_t(created.size()));
    payload.open_source(names[0]);
    payload.copy(created.size());
    payload.close_source();
    payload.close_target(stamp(created));
    payload.install("0.$$$", "NEW.TZ");
    if (!noise.empty()) {
      payload.open_target("0.$$$", uint32_t(noise.size()));
      payload.add(noise);
      payload.close_target(stamp(noise));
      payload.install("0.$$$", "NOISE.DAT");
    }
    for (size_t i : order) update(i);
    payload.end();
  }

  static FileStamp stamp(const Bytes& b) { return stamp_of(as_text(b)); }

  void update(size_t i) {
    const Bytes &old_file = old_files[i], &new_file = new_files[i];
    size_t at = i % old_file.size();
    payload.open_target("0.$$$", uint32_t(new_file.size()));
    payload.open_source(names[i]);
    if (at > 0) payload.copy(at);
    payload.replace({&new_file[at], 1});
    if (at + 1 < old_file.size()) payload.copy(old_file.size() - at - 1);
    if (new_file.size() > old_file.size())
      payload.add(std::span<const uint8_t>(new_file).subspan(old_file.size()));
    payload.close_source();
    payload.close_target(stamp(new_file));
    payload.install("0.$$$", names[i]);
  }
};

Bytes joined(std::span<const uint8_t> commands, const SplitData& parts, size_t piece, size_t limit) {
  ChoppedSource walked(commands, piece), operands(parts.operands, piece), seeks(parts.seeks, piece),
      literals(parts.literals, piece), names(parts.names, piece);
  Interleaver join(walked, {operands, seeks, literals, &names}, false, true);
  Bytes out(limit + 1);
  out.resize(join.fill(out.data(), out.size()));
  return out;
}

size_t packed_bytes(const SplitData& parts) {
  size_t names = parts.names.empty() ? 0 : packed_frame(parts.names, kOperandWindowLog, kDefaultLevel, 1).size();
  return packed_frame(parts.operands, kOperandWindowLog, kDefaultLevel, 1).size() +
         packed_frame(parts.seeks, kSeekWindowLog, kDefaultLevel, 1).size() +
         packed_frame(parts.literals, kLiteralWindowLog, kDefaultLevel, 1).size() + names;
}

// Names referred to near and far, and more of them than the table holds
// (whose oldest are then written again), in pieces cut anywhere; the
// predictions right for the updates and wrong for the created file.
TEST(ModelledOperands, JoinAgainAsTheyWereTakenApart) {
  for (size_t count : {size_t(3), size_t(300), kNameTableSize + 300}) {
    SmallFiles files(count);
    const PayloadWriter& p = files.payload;
    SplitData modelled = split_data(p.data(), p.commands(), nullptr, true);
    for (size_t piece : {size_t(1), size_t(7), size_t(1) << 20})
      EXPECT_EQ(joined(p.commands(), modelled, piece, p.data().size()), p.data()) << count << " files, " << piece;
    if (count >= 300) {
      EXPECT_LT(packed_bytes(modelled) * 3, packed_bytes(split_data(p.data(), p.commands())) * 2) << count << " files";
    }
  }
}

TEST(ModelledOperands, ANameTooLongForAStringCannotBeCoded) {
  PayloadWriter w;
  w.raw_opcode(OP_OPEN_SOURCE);
  w.raw_data(Bytes(kMaxStringLength + 1, 'A'));
  w.raw_data(Bytes(1, 0));
  w.end();
  EXPECT_THROW(split_data(w.data(), w.commands(), nullptr, true), std::runtime_error);
  EXPECT_EQ(split_data(w.data(), w.commands()).operands.size(), kMaxStringLength + 2);
}

Envelope envelope_of(const Bytes& packed) {
  return find_payload(packed.data() + packed.size() - kEnvelopeSize, kEnvelopeSize, packed.size()).envelope;
}

// The payload with its data parts as given (its literals in one frame),
// modelled, packed again in an envelope made good around them.
Bytes repacked(const Bytes& packed, const SplitData& parts) {
  Envelope e = envelope_of(packed);
  e.modelled = true;
  Bytes out = packed_frame(parts.names, kOperandWindowLog, kDefaultLevel, 1);
  uint8_t n[kNamesLengthSize];
  encode_u32le(n, uint32_t(out.size()));
  out.insert(out.begin(), n, n + kNamesLengthSize);
  uint32_t* lengths[] = {&e.packed_operands, &e.packed_seeks, &e.packed_literals};
  const Bytes* streams[] = {&parts.operands, &parts.seeks, &parts.literals};
  const int windows[] = {kOperandWindowLog, kSeekWindowLog, kLiteralWindowLog};
  for (int i = 0; i < 3; ++i) {
    size_t before = i == 0 ? 0 : out.size();
    Bytes frame = packed_frame(*streams[i], windows[i], kDefaultLevel, 1);
    out.insert(out.end(), frame.begin(), frame.end());
    *lengths[i] = uint32_t(out.size() - before);
  }
  out.insert(out.end(), packed.begin() + long(commands_offset(envelope_of(packed))), packed.end() - long(kEnvelopeSize));
  append_envelope(out, e);
  return out;
}

// The ways the installer decodes: whole at the first read, and as it runs.
struct Decoding {
  const char* name;
  size_t noise;
};
const Decoding kDecodings[] = {{"WholeAtOnce", 0}, {"Streamed", 300000}};
void PrintTo(const Decoding& d, std::ostream* out) { *out << d.name; }

class ModelledPayloadTest : public EngineTest, public ::testing::WithParamInterface<Decoding> {
 protected:
  void SetUp() override {
    prefer_tmpfs_ = true;
    EngineTest::SetUp();
  }
  void lay_down() {
    fs::remove_all("AVELIN");
    fs::create_directories("AVELIN/ZONE");
    for (size_t i = 0; i < files_.names.size(); ++i) {
      std::string path = files_.names[i];
      std::replace(path.begin(), path.end(), '\\', '/');
      fs::create_directories(fs::path(game(path)).parent_path());
      write_file(game(path), files_.old_files[i]);
    }
  }
  std::string on_disk(size_t i) {
    std::string path = files_.names[i];
    std::replace(path.begin(), path.end(), '\\', '/');
    return read_file(game(path));
  }
  void expect_untouched(const char* what) {
    for (size_t i = 0; i < files_.names.size(); ++i) ASSERT_EQ(on_disk(i), as_text(files_.old_files[i])) << what;
    EXPECT_FALSE(exists(game("NEW.TZ"))) << what;
  }
  Bytes packed() {
    auto old_file = [&](const std::string& name) {
      auto at = std::find(files_.names.begin(), files_.names.end(), name);
      return std::span<const uint8_t>(files_.old_files[size_t(at - files_.names.begin())]);
    };
    return compress_payload_with_differences(files_.payload.payload(), old_file);
  }
  SmallFiles files_{300, GetParam().noise};
};

INSTANTIATE_TEST_SUITE_P(Decodings, ModelledPayloadTest, ::testing::ValuesIn(kDecodings),
                         [](const ::testing::TestParamInfo<Decoding>& d) { return d.param.name; });

TEST_P(ModelledPayloadTest, RunsAsThePlainPayloadDoes) {
  lay_down();
  RunResult plain = run(files_.payload);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  Bytes file = packed();
  EXPECT_TRUE(envelope_of(file).modelled);
  EXPECT_EQ(file.size() > (64 << 10), GetParam().noise > 0) << file.size();
  lay_down();
  RunResult r = run_bytes(file);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, plain.out);
  for (size_t i = 0; i < files_.names.size(); ++i) ASSERT_EQ(on_disk(i), as_text(files_.new_files[i])) << i;
  EXPECT_EQ(read_file(game("NEW.TZ")), as_text(files_.created));
  if (!files_.noise.empty()) {
    EXPECT_EQ(read_file(game("NOISE.DAT")), as_text(files_.noise));
  }
}

TEST_P(ModelledPayloadTest, ADamagedPartIsAReadErrorBeforeAnyCommand) {
  const Bytes file = packed();
  const Envelope e = envelope_of(file);
  const OperandFrames f = operand_frames(file.data(), e.packed_operands);
  ASSERT_GT(f.names_size, 0u);
  for (uint64_t at : {uint64_t(0), f.names_offset + f.names_size / 2, f.operands_offset + f.operands_size / 2,
                      seeks_offset(e) + e.packed_seeks / 2}) {
    Bytes damaged = file;
    damaged[at] ^= 0x08;
    lay_down();
    RunResult r = run_bytes(damaged);
    EXPECT_EQ(r.exit_code, 255) << at;
    EXPECT_EQ(r.err, "read error on patch file\n") << at;
    EXPECT_EQ(r.out, "") << at;
    expect_untouched("a damaged part");
  }
}

// Under an envelope made good: a stamp whose difference is off is a stamp
// the run checks as it stands, and the file it closes is refused; a name
// that refers to none ends the data stream there.
TEST_P(ModelledPayloadTest, WhatTheCodingGetsWrongTheRunStillCatches) {
  const Bytes file = packed();
  SplitData split = split_data(files_.payload.data(), files_.payload.commands(), nullptr, true);
  // The seeks hold 16 bytes per check, then the created files' target
  // lengths and stamps, then the first update's.
  size_t first_update_crc = 16 * files_.names.size() + (files_.noise.empty() ? 12 : 24) + 8;
  ASSERT_EQ(decode_u32le(&split.seeks[first_update_crc]), 0u);  // predicted right
  split.seeks[first_update_crc] ^= 1;
  lay_down();
  RunResult r = run_bytes(repacked(file, split));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err.rfind(texts::kChecksumFailed, 0), 0u) << r.err;
  EXPECT_EQ(on_disk(0), as_text(files_.old_files[0]));

  PayloadWriter w;
  w.open_target("0.$$$", 0);
  w.close_target({0, 0});
  w.install("0.$$$", "EMPTY");
  w.end();
  Bytes small = compress_payload(w.payload());
  SplitData small_split = split_data(w.data(), w.commands(), nullptr, true);
  ASSERT_EQ(small_split.names[0], kNameWritten);  // the target's name, written
  fs::remove(game("0.$$$"));  // the target the refused stamp left
  for (uint8_t code : {uint8_t(kNameNext + 5), kNameFar}) {
    SplitData bad_split = small_split;
    bad_split.names[0] = code;
    RunResult bad = run_bytes(repacked(small, bad_split));
    EXPECT_EQ(bad.exit_code, 255) << int(code);
    EXPECT_EQ(bad.err, "read error on patch file\n") << int(code);
    EXPECT_FALSE(exists(game("0.$$$"))) << int(code);
  }
  EXPECT_EQ(run_bytes(repacked(small, small_split)).exit_code, 0);
  EXPECT_TRUE(exists(game("EMPTY")));
}

}  // namespace
}  // namespace haldrun::testing
