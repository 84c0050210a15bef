// haldrun-pack with compressed payloads: build and attach write them; list,
// verify and apply read them as they read plain ones.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <utility>

#include "cli_fixture.h"
#include "engine/format/envelope.h"
#include "engine/format/format.h"
#include "engine/format/payload_packer.h"
#include "engine/format/payload_stamp.h"

namespace haldrun::pack::testing {
namespace {

namespace fs = std::filesystem;

class CompressedCliTest : public PackCliTest {
 protected:
  void SetUp() override {
    PackCliTest::SetUp();
    if (!compression_built()) GTEST_SKIP() << "built without zstd";
    make_trees();
    fs::copy_file(HALDRUN_INSTALLER, path("installer"));
  }
  void expect_applies(const std::string& file) {
    fs::remove_all(path("game"));
    copy_old_to("game");
    Result applied = pack({"apply", file, "game"});
    EXPECT_EQ(applied.code, 0) << file << ": " << applied.err;
    EXPECT_NE(applied.out.find("creating HALDRUN\\MAP.DAT ... completed"), std::string::npos) << applied.out;
    EXPECT_TRUE(trees_equal("game", "new")) << file;
  }
};

TEST_F(CompressedCliTest, BuildListVerifyApply) {
  Result built = pack({"build", "old", "new", "-o", "z.bin", "--compress"});
  ASSERT_EQ(built.code, 0) << built.err;
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  std::string plain_size = std::to_string(fs::file_size(path("p.bin")));
  EXPECT_NE(built.out.find("bytes (" + plain_size + " uncompressed)"), std::string::npos) << built.out;

  Result listed = pack({"list", "z.bin"}), plain_list = pack({"list", "p.bin"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("compressed (zstd): data stream in "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\nREPLACE literals: their differences against the old files\n"), std::string::npos);
  // The same commands; the REPLACE literals shown as the differences that
  // travel, which only the old game turns back into the new bytes.
  EXPECT_NE(listed.out.find("OP_REPLACE_1 1  differences ["), std::string::npos) << listed.out;
  std::regex literals("(OP_REPLACE_\\w+ \\d+)  (differences )?\\[[^\\]]*\\]");
  auto commands = [&](const std::string& out) {
    return std::regex_replace(out.substr(0, out.find("\nopcode")), literals, "$1");
  };
  EXPECT_EQ(commands(listed.out), commands(plain_list.out));

  copy_old_to("game");
  Result verified = pack({"verify", "z.bin", "game"});
  EXPECT_EQ(verified.code, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("would start its writes"), std::string::npos) << verified.out;
  expect_applies("z.bin");
}

// --version names the payload format haldrun-pack writes: every codec that
// build and attach put in an envelope.
TEST_F(CompressedCliTest, VersionNamesEveryCodecItWrites) {
  ASSERT_EQ(pack({"build", "old", "new", "-o", "z.bin", "--compress"}).code, 0);
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  ASSERT_EQ(pack({"attach", "--compress", "installer", "p.bin", "-o", "setup"}).code, 0);
  std::string version = pack({"--version"}).out;
  std::smatch line;
  ASSERT_TRUE(std::regex_search(version, line, std::regex("\n  with --compress: [^\n]*"))) << version;
  for (const char* file : {"z.bin", "setup"}) {
    Bytes bytes = read_file(path(file));
    std::string codec = std::to_string(bytes[bytes.size() - kEnvelopeSize + EnvelopeLayout::kCodec]);
    EXPECT_TRUE(std::regex_search(line.str(), std::regex("\\b" + codec + "\\b"))) << file << ": " << line.str();
  }
}

TEST_F(CompressedCliTest, AttachCompressesAndReplaces) {
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  ASSERT_EQ(pack({"build", "old", "new", "-o", "z.bin", "--compress"}).code, 0);
  // Without the old game, attach packs the REPLACE literals as they are.
  Result attached = pack({"attach", "--compress", "installer", "p.bin", "-o", "setup"});
  ASSERT_EQ(attached.code, 0) << attached.err;
  Bytes setup = read_file(path("setup"));
  EXPECT_EQ(setup[setup.size() - kEnvelopeSize + EnvelopeLayout::kCodec], kCodecZstd);
  expect_applies("setup");

  // A compressed payload is attached as it is, with or without --compress.
  Bytes packed = read_file(path("z.bin")), setup2;
  for (std::vector<std::string> extra : {std::vector<std::string>{}, {"--compress"}}) {
    std::vector<std::string> args = {"attach", "installer", "z.bin", "-o", "setup2"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_EQ(pack(args).code, 0);
    setup2 = read_file(path("setup2"));
    EXPECT_EQ(Bytes(setup2.end() - long(packed.size()), setup2.end()), packed);
  }
  expect_applies("setup2");
  // --replace takes a compressed payload off as it takes a plain one.
  Result replaced = pack({"attach", "--replace", "setup", "p.bin", "-o", "setup3"});
  ASSERT_EQ(replaced.code, 0) << replaced.err;
  Bytes plain = read_file(path("p.bin")), setup3 = read_file(path("setup3"));
  // A plain payload goes in with its stamp record.
  EXPECT_EQ(setup3.size(), fs::file_size(HALDRUN_INSTALLER) + kStampRecordSize + plain.size());
  EXPECT_EQ(pack({"attach", "setup", "p.bin", "-o", "again"}).code, 1);  // carries one already
  ASSERT_EQ(pack({"build", "old", "new", "-o", "setup4", "--installer", "installer", "--compress"}).code, 0);
  EXPECT_EQ(read_file(path("setup4")), setup2);
}

// --compress=LEVEL is the author's: the level changes the packed bytes, not
// what the installer makes of them; --compress is the default level.
TEST_F(CompressedCliTest, TheLevelIsTheAuthorsChoice) {
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  ASSERT_EQ(pack({"attach", "installer", "p.bin", "-o", "z.setup", "--compress"}).code, 0);
  ASSERT_EQ(pack({"attach", "installer", "p.bin", "-o", "z18.setup", "--compress=18"}).code, 0);
  EXPECT_EQ(read_file(path("z18.setup")), read_file(path("z.setup")));
  for (const char* level : {"1", "22"}) {
    std::string file = std::string("z") + level + ".bin";
    Result built = pack({"build", "old", "new", "-o", file, std::string("--compress=") + level});
    ASSERT_EQ(built.code, 0) << built.err;
    expect_applies(file);
  }
  for (const char* bad : {"--compress=0", "--compress=23", "--compress=x", "--compress=", "--compress=19a"}) {
    for (std::vector<std::string> args : {std::vector<std::string>{"build", "old", "new", "-o", "bad.bin", bad},
                                          {"attach", "installer", "p.bin", "-o", "bad.setup", bad}}) {
      Result refused = pack(args);
      EXPECT_EQ(refused.code, 2) << bad;
      EXPECT_EQ(refused.err, "haldrun-pack: --compress takes a level from 1 to 22, as in --compress=19\n") << bad;
    }
  }
  EXPECT_FALSE(fs::exists(path("bad.bin")));
  EXPECT_EQ(pack({"build", "old", "new", "-o", "bad.bin", "--verbose=1"}).code, 2);  // other flags take none
}

// Machine code as a new build changes it: every call into the part that
// moved has a new address, and an instruction comes in here and there.
std::pair<Bytes, Bytes> relocated_code() {
  std::mt19937 rng(1);
  Bytes old_code, new_code;
  auto put = [](Bytes& to, uint8_t op, uint32_t address) {
    to.push_back(op);
    for (int k = 0; k < 4; ++k) to.push_back(uint8_t(address >> (8 * k)));
  };
  for (int i = 0; i < 8000; ++i) {
    uint8_t op = uint8_t(0xE8 + rng() % 4);
    uint32_t address = 0x1000 + rng() % 500 * 16;
    put(old_code, op, address);
    if (rng() % 50 == 0) new_code.push_back(0x90);
    put(new_code, op, address > 0x1800 ? address + 0x20 : address);
  }
  return {old_code, new_code};
}

// Compressing, build chooses each file's edits for their packed size: here
// far smaller than the plain build's edits packed.
TEST_F(CompressedCliTest, BuildPacksTheEditsThatPackSmallest) {
  auto [old_code, new_code] = relocated_code();
  write_file(path("old/CODE.BIN"), old_code);
  write_file(path("new/CODE.BIN"), new_code);
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  ASSERT_EQ(pack({"attach", "--compress", "installer", "p.bin", "-o", "setup"}).code, 0);
  Result built = pack({"build", "old", "new", "-o", "z.bin", "--compress"});
  ASSERT_EQ(built.code, 0) << built.err;
  uint64_t plain_edits_packed = fs::file_size(path("setup")) - fs::file_size(path("installer"));
  EXPECT_LT(fs::file_size(path("z.bin")) * 10, plain_edits_packed * 8) << plain_edits_packed;
  expect_applies("z.bin");
}

// A table whose records' flags turned: build takes the REPLACE
// differences by exclusive or, list and --version say so, apply rebuilds
// the table.
TEST_F(CompressedCliTest, BuildXorsTheDifferencesOfTurnedBits) {
  std::mt19937 rng(3);
  Bytes old_table(200000), new_table;
  for (uint8_t& b : old_table) b = uint8_t(32 + rng() % 64);
  for (uint8_t b : old_table) new_table.push_back(rng() % 5 == 0 ? uint8_t(b ^ 0x40) : b);
  write_file(path("old/TABLE.DAT"), old_table);
  write_file(path("new/TABLE.DAT"), new_table);
  Result built = pack({"build", "old", "new", "-o", "z.bin", "--compress"});
  ASSERT_EQ(built.code, 0) << built.err;
  Bytes z = read_file(path("z.bin"));
  uint8_t codec = z[z.size() - kEnvelopeSize + EnvelopeLayout::kCodec];
  EXPECT_EQ(find_payload(z.data() + z.size() - kEnvelopeSize, kEnvelopeSize, z.size()).envelope.difference_kind,
            DifferenceKind::Xored)
      << int(codec);
  Result listed = pack({"list", "z.bin"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("\nREPLACE literals: their differences against the old files, by exclusive or\n"),
            std::string::npos)
      << listed.out;
  EXPECT_TRUE(std::regex_search(pack({"--version"}).out, std::regex("with --compress: [^\n]*\\b" +
                                                                     std::to_string(codec) + "\\b")));
  expect_applies("z.bin");
}

// A tree of many small files, each changed in a byte: build codes their
// names and stamps against those before them, list says so, and apply
// (as the installer) rebuilds every file and checks it.
TEST_F(CompressedCliTest, BuildCodesTheNamesAndStampsOfManySmallFiles) {
  for (int i = 0; i < 200; ++i) {
    std::string name = "ZONES/R" + std::to_string(i % 5) + "/ZONE" + std::to_string(i) + ".TZ";
    Bytes old_file(60 + i % 40, uint8_t(i));
    old_file[0] = 'T';
    Bytes new_file = old_file;
    new_file[old_file.size() / 2] ^= 0x55;
    write_file(path("old/" + name), old_file);
    write_file(path("new/" + name), new_file);
  }
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  Result built = pack({"build", "old", "new", "-o", "z.bin", "--compress"});
  ASSERT_EQ(built.code, 0) << built.err;
  Bytes z = read_file(path("z.bin"));
  EXPECT_GT(z[z.size() - kEnvelopeSize + EnvelopeLayout::kCodec], kCodecZstdDifferencesFiltered);
  Result listed = pack({"list", "z.bin"}), plain_list = pack({"list", "p.bin"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("\nnames and stamps: coded against those before them\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("OP_CHECK_SOURCE \"ZONES\\R4\\ZONE199.TZ\""), std::string::npos) << listed.out;
  expect_applies("z.bin");
}

// A created sound, each byte near the one before: build filters its
// literals, list says so on its OP_OPEN_TARGET and shows the bytes
// written, apply writes them.
TEST_F(CompressedCliTest, BuildFiltersTheCreatedFilesThatPackSmallerSo) {
  Bytes wave(40000);
  int level = 128;
  std::mt19937 rng(2);
  for (uint8_t& b : wave) b = uint8_t(level = std::clamp(level + int(rng() % 7) - 3, 0, 255));
  write_file(path("new/HALDRUN/SON.VOC"), wave);
  Result built = pack({"build", "old", "new", "-o", "z.bin", "--compress"});
  ASSERT_EQ(built.code, 0) << built.err;
  Bytes z = read_file(path("z.bin"));
  uint8_t codec = z[z.size() - kEnvelopeSize + EnvelopeLayout::kCodec];
  EXPECT_TRUE(codec == codec_of(false, true, true) || codec == codec_of(true, true, true) ||
              codec == kCodecZstdFiltered || codec == kCodecZstdDifferencesFiltered)
      << int(codec);
  Result listed = pack({"list", "z.bin"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find(" 40000  literals filtered, stride 1\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\nADD literals of 1 of 4 targets: their differences against the literal before\n"),
            std::string::npos)
      << listed.out;
  char first[8];
  std::snprintf(first, sizeof first, "[%02X %02X", wave[0], wave[1]);
  EXPECT_NE(listed.out.find(first), std::string::npos) << listed.out;
  expect_applies("z.bin");
}

// The Windows installer decodes compressed payloads as the Linux one does:
// a compressed build attached to it, or built onto it, gives the same file,
// and a plain payload packed by attach goes in as the Linux one does.
TEST_F(CompressedCliTest, TheWindowsInstallerTakesCompressedPayloads) {
  Bytes exe = {'M', 'Z', 0x90, 0x00};
  exe.insert(exe.end(), std::begin(kBareInstallerEnd), std::end(kBareInstallerEnd));
  write_file(path("setup.exe"), exe);
  ASSERT_EQ(pack({"build", "old", "new", "-o", "p.bin"}).code, 0);
  ASSERT_EQ(pack({"build", "old", "new", "-o", "z.bin", "--compress"}).code, 0);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"attach", "setup.exe", "z.bin", "-o", "w1"},
        {"build", "old", "new", "-o", "w2", "--installer", "setup.exe", "--compress"},
        {"attach", "--compress", "setup.exe", "p.bin", "-o", "w3"},
        {"attach", "--compress", "installer", "p.bin", "-o", "l3"}}) {
    Result r = pack(args);
    EXPECT_EQ(r.code, 0) << args[0] << r.err;
  }
  EXPECT_EQ(read_file(path("w2")), read_file(path("w1")));
  Bytes on_windows = read_file(path("w3")), on_linux = read_file(path("l3"));
  Bytes bare = read_file(HALDRUN_INSTALLER);
  ASSERT_GT(on_linux.size(), bare.size());
  size_t payload = on_linux.size() - bare.size();  // a compressed payload has no stamp record
  ASSERT_GE(on_windows.size(), exe.size() + payload);
  EXPECT_EQ(Bytes(on_windows.end() - long(payload), on_windows.end()), Bytes(on_linux.end() - long(payload), on_linux.end()));
}

TEST_F(CompressedCliTest, ADamagedPayloadIsRefusedByEveryCommand) {
  ASSERT_EQ(pack({"build", "old", "new", "-o", "z.bin", "--compress"}).code, 0);
  Bytes z = read_file(path("z.bin"));
  z[z.size() / 3] ^= 0x01;
  write_file(path("bad.bin"), z);
  copy_old_to("game");
  Result listed = pack({"list", "bad.bin"});
  EXPECT_EQ(listed.code, 1);
  EXPECT_NE(listed.err.find("damaged payload"), std::string::npos) << listed.err;
  EXPECT_EQ(pack({"verify", "bad.bin", "game"}).code, 1);
  Result applied = pack({"apply", "bad.bin", "game"});
  EXPECT_EQ(applied.code, 255);
  EXPECT_EQ(applied.err, "read error on patch file\n");
  EXPECT_EQ(applied.out, "");
  EXPECT_TRUE(trees_equal("game", "old"));
}

}  // namespace
}  // namespace haldrun::pack::testing
