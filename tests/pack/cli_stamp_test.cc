// A damaged installer is refused before anything is written: a plain
// payload by the stamp record attach puts in front of it, a compressed one
// by its envelope's CRC. apply, verify and list all refuse it.
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "engine/format/envelope.h"
#include "engine/format/format.h"
#include "engine/format/payload_packer.h"
#include "engine/format/payload_stamp.h"

namespace haldrun::pack::testing {
namespace {

namespace fs = std::filesystem;

// Where each part of an attached installer starts, and the file's end.
struct Layout {
  size_t record = 0, data = 0, commands = 0, tail = 0, end = 0;  // tail: trailer or envelope
};

enum class Part { Record, Data, Commands, Tail };

// One bit flipped at offset from the start of part (from its end when
// negative), or the file cut by cut bytes.
struct Damage {
  const char* what;
  Part part;
  long offset;
  uint8_t bit = 0x01;
  size_t cut = 0;
};

size_t part_start(const Layout& l, Part p) {
  switch (p) {
    case Part::Record: return l.record;
    case Part::Data: return l.data;
    case Part::Commands: return l.commands;
    case Part::Tail: return l.tail;
  }
  return 0;
}

size_t part_end(const Layout& l, Part p) {
  switch (p) {
    case Part::Record: return l.data;
    case Part::Data: return l.commands;
    case Part::Commands: return l.tail;
    case Part::Tail: return l.end;
  }
  return 0;
}

Bytes damaged(Bytes bytes, const Layout& l, const Damage& d) {
  if (d.cut) {
    bytes.resize(bytes.size() - d.cut);
    return bytes;
  }
  size_t at = d.offset >= 0 ? part_start(l, d.part) + size_t(d.offset) : part_end(l, d.part) - size_t(-d.offset);
  bytes.at(at) ^= d.bit;
  return bytes;
}

const Damage kPlainDamages[] = {
    {"the record's magic", Part::Record, 0},
    {"the record's version", Part::Record, 7},
    {"the record's length", Part::Record, StampRecordLayout::kLength, 0x10},
    {"the record's length, high byte", Part::Record, StampRecordLayout::kLength + 7, 0x80},
    {"the record's CRC", Part::Record, StampRecordLayout::kCrc},
    {"the record's CRC, last byte", Part::Record, -1, 0x80},
    {"the first data byte", Part::Data, 0},
    {"a string in the data", Part::Data, 20, 0x02},
    {"the last data byte", Part::Data, -1, 0x40},
    {"the first opcode", Part::Commands, 0},
    {"an opcode in the middle", Part::Commands, 5, 0x04},
    {"OP_END", Part::Commands, -1},
    {"cmdlen's low bit", Part::Tail, 0},
    {"cmdlen's high bit", Part::Tail, 3, 0x80},
    {"datalen's low bit", Part::Tail, 4},
    {"datalen's bit 4", Part::Tail, 4, 0x10},
    {"datalen's high bit", Part::Tail, -1, 0x80},
    {"a cut of the last byte", Part::Tail, 0, 0, 1},
    {"a cut of the whole trailer and more", Part::Tail, 0, 0, 40},
};

const Damage kCompressedDamages[] = {
    {"the first packed byte", Part::Data, 0},
    {"a packed byte in the middle", Part::Data, 40, 0x08},
    {"the last packed byte", Part::Data, -1, 0x80},
    {"a packed operands' length", Part::Tail, EnvelopeLayout::kPackedOperands},
    {"the data length", Part::Tail, EnvelopeLayout::kDataLength, 0x02},
    {"the command length", Part::Tail, EnvelopeLayout::kCommandLength},
    {"the codec", Part::Tail, EnvelopeLayout::kCodec},
    {"the literal streams", Part::Tail, EnvelopeLayout::kStreams},
    {"the CRC", Part::Tail, EnvelopeLayout::kCrc, 0x20},
    {"the marker's H", Part::Tail, EnvelopeLayout::kMarker},
    {"the marker's last byte", Part::Tail, -1, 0x80},
    {"a cut of the last byte", Part::Tail, 0, 0, 1},
    {"a cut of the envelope and more", Part::Tail, 0, 0, 100},
};

class StampCliTest : public PackCliTest {
 protected:
  void SetUp() override {
    PackCliTest::SetUp();
    make_trees();
    ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  }

  // apply, verify and list each refuse the file, and the game is as it was.
  void expect_refused(const Bytes& installer, const std::string& what) {
    write_file(path("bad"), installer);
    fs::remove_all(path("game"));
    copy_old_to("game");
    Result applied = pack({"apply", "bad", "game"});
    EXPECT_EQ(applied.code, 255) << what;
    EXPECT_EQ(applied.err, "read error on patch file\n") << what;
    EXPECT_EQ(applied.out, "") << what;
    EXPECT_TRUE(trees_equal("game", "old") && trees_equal("old", "game")) << what << ": the game was written";
    Result verified = pack({"verify", "bad", "game"});
    EXPECT_EQ(verified.code, 1) << what;
    EXPECT_FALSE(verified.err.empty()) << what;
    EXPECT_EQ(pack({"list", "bad"}).code, 1) << what;
  }

  Layout plain_layout(const Bytes& payload) {
    Layout l;
    l.record = size_t(fs::file_size(HALDRUN_INSTALLER));
    l.data = l.record + kStampRecordSize;
    l.end = l.data + payload.size();
    l.tail = l.end - kTrailerSize;
    l.commands = l.tail - decode_trailer(payload.data() + payload.size() - kTrailerSize).cmdlen;
    return l;
  }
};

TEST_F(StampCliTest, AttachRecordsThePayloadsStamp) {
  ASSERT_EQ(pack({"attach", HALDRUN_INSTALLER, "p.bin", "-o", "setup"}).code, 0);
  Bytes setup = read_file(path("setup")), payload = read_file(path("p.bin"));
  Layout l = plain_layout(payload);
  ASSERT_EQ(setup.size(), l.end);
  auto stamp = decode_stamp_record(setup.data() + l.record);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->length, payload.size());
  EXPECT_EQ(stamp->crc, crc_extend(0, payload.data(), payload.size()));
  EXPECT_EQ(Bytes(setup.begin() + long(l.data), setup.end()), payload);  // the payload as build wrote it
  Result listed = pack({"list", "setup"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("as the payload has"), std::string::npos) << listed.out;
}

TEST_F(StampCliTest, EveryDamageToAStampedPayloadIsRefusedBeforeAWrite) {
  ASSERT_EQ(pack({"attach", HALDRUN_INSTALLER, "p.bin", "-o", "setup"}).code, 0);
  Bytes setup = read_file(path("setup"));
  Layout l = plain_layout(read_file(path("p.bin")));
  for (const Damage& d : kPlainDamages) expect_refused(damaged(setup, l, d), d.what);
}

TEST_F(StampCliTest, EveryDamageToACompressedPayloadIsRefusedBeforeAWrite) {
  if (!compression_built()) GTEST_SKIP() << "built without zstd";
  ASSERT_EQ(pack({"attach", "--compress", HALDRUN_INSTALLER, "p.bin", "-o", "setup"}).code, 0);
  Bytes setup = read_file(path("setup"));
  Layout l;  // no record: the envelope has its CRC; the four packed parts taken as one
  l.record = l.data = size_t(fs::file_size(HALDRUN_INSTALLER));
  l.end = setup.size();
  l.tail = l.commands = l.end - kEnvelopeSize;
  for (const Damage& d : kCompressedDamages) expect_refused(damaged(setup, l, d), d.what);
}

// A payload put behind the installer by hand, with no record, runs as it
// did before there were records; so does one attached by an older tool.
TEST_F(StampCliTest, APayloadWithoutARecordRunsUnchecked) {
  Bytes installer = read_file(HALDRUN_INSTALLER), payload = read_file(path("p.bin"));
  installer.insert(installer.end(), payload.begin(), payload.end());
  write_file(path("by-hand"), installer);
  copy_old_to("game");
  Result applied = pack({"apply", "by-hand", "game"});
  EXPECT_EQ(applied.code, 0) << applied.err;
  EXPECT_TRUE(trees_equal("game", "new"));
  Result listed = pack({"list", "by-hand"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("stamp: none"), std::string::npos) << listed.out;
  // --replace takes it off and stamps the new one.
  ASSERT_EQ(pack({"attach", "--replace", "by-hand", "p.bin", "-o", "stamped"}).code, 0);
  ASSERT_EQ(pack({"attach", HALDRUN_INSTALLER, "p.bin", "-o", "setup"}).code, 0);
  EXPECT_EQ(read_file(path("stamped")), read_file(path("setup")));
}

// The damage list and verify name: the stamps, and what the installer does.
TEST_F(StampCliTest, ListAndVerifySayWhatTheRecordFound) {
  ASSERT_EQ(pack({"attach", HALDRUN_INSTALLER, "p.bin", "-o", "setup"}).code, 0);
  Bytes setup = read_file(path("setup"));
  Layout l = plain_layout(read_file(path("p.bin")));
  setup[l.data + 1] ^= 0x01;
  write_file(path("bad"), setup);
  copy_old_to("game");
  Result listed = pack({"list", "bad"});
  EXPECT_EQ(listed.code, 1);
  EXPECT_NE(listed.out.find("in its record, the payload has length"), std::string::npos) << listed.out;
  Result verified = pack({"verify", "bad", "game"});
  EXPECT_EQ(verified.code, 1);
  EXPECT_EQ(verified.out, "");
  EXPECT_EQ(verified.err.rfind("haldrun-pack: 'bad' is damaged: the payload has length ", 0), 0u) << verified.err;
  EXPECT_NE(verified.err.find("the installer stops with \"read error on patch file\"\n"), std::string::npos)
      << verified.err;
}

}  // namespace
}  // namespace haldrun::pack::testing
