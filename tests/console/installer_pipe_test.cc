// The installer with its standard streams on pipes: no escape sequences,
// the screens' texts in order, the keys decoded as on a terminal.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <ostream>
#include <string>

#include "child_process.h"
#include "engine/format/payload_packer.h"
#include "expected_screens.h"
#include "installer_fixture.h"

namespace haldrun::testing {
namespace {

const std::string kDefaultField = field_stream("C:\\AVELIN", 9);

std::string progress_stream(const std::string& destination_utf8) {
  return std::string("Installation de HALDRUN\n") + "mise à jour en cours " + destination_utf8 +
         "AVELIN.EXE ... completed\n" + "création en cours " + destination_utf8 +
         "HALDRUN\\DONNEES.DAT ... completed\n" + kKeyPromptUtf8;
}

class PipedInstaller : public ::testing::Test {
 protected:
  void SetUp() override { installer_ = attach_payload(dir_.path(), update_payload()); }
  PipeRun run(std::string_view keys, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), installer_.string());
    return run_with_pipes(arguments, keys, dir_.path());
  }
  void expect_game_untouched() {
    EXPECT_EQ(read_file(dir_.path() / "AVELIN" / kGameFile), old_game());
    EXPECT_FALSE(fs::exists(dir_.path() / "AVELIN" / "HALDRUN"));
  }

  // "1", Enter on the offered directory, a key: the update made, exit 1.
  void expect_whole_installation();

  ScratchDir dir_;
  fs::path installer_;
};

int exit_code(const PipeRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

void PipedInstaller::expect_whole_installation() {
  lay_down_game(dir_.path() / "AVELIN");
  PipeRun r = run("1\r ");
  EXPECT_EQ(r.out, menu_stream() + prompt_stream() + kDefaultField + progress_stream("C:\\AVELIN\\") + kInstalledUtf8);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exit_code(r), 1) << describe_status(r.status);
  EXPECT_EQ(read_file(dir_.path() / "AVELIN" / kGameFile), new_game());
  EXPECT_EQ(read_file(dir_.path() / "AVELIN" / "HALDRUN" / kDataFile), new_data());
  EXPECT_FALSE(fs::exists(dir_.path() / "AVELIN" / "AVELIN.$$$"));
}

TEST_F(PipedInstaller, AWholeInstallationFromTheMenuToTheOutcomeLine) { expect_whole_installation(); }

// A compressed payload, decoded as the run goes: the same streams, the
// same files.
TEST_F(PipedInstaller, ACompressedPayloadInstallsAsThePlainOneDoes) {
  if (!compression_built()) GTEST_SKIP() << "built without zstd";
  installer_ = attach_payload_bytes(dir_.path(), compress_payload(update_payload().payload()), "INSTALLZ");
  expect_whole_installation();
}

// The REPLACE literals as their differences against the old game, which
// the installer rebuilds the new bytes from.
TEST_F(PipedInstaller, ACompressedPayloadOfDifferencesInstallsAsThePlainOneDoes) {
  if (!compression_built()) GTEST_SKIP() << "built without zstd";
  std::string old = old_game();
  auto old_file = [&](const std::string& name) {
    EXPECT_EQ(name, kGameFile);
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(old.data()), old.size());
  };
  std::vector<uint8_t> packed = compress_payload_with_differences(replaced_update_payload().payload(), old_file);
  uint8_t codec = packed[packed.size() - kEnvelopeSize + EnvelopeLayout::kCodec];
  ASSERT_TRUE(codec == kCodecZstdDifferences || codec == codec_of(true, false, true)) << int(codec);
  installer_ = attach_payload_bytes(dir_.path(), packed, "INSTALLZ");
  expect_whole_installation();
}

// Every target's ADD literals as their differences against the literal
// before, which the installer undoes as it joins the data stream.
TEST_F(PipedInstaller, ACompressedPayloadOfFilteredLiteralsInstallsAsThePlainOneDoes) {
  if (!compression_built()) GTEST_SKIP() << "built without zstd";
  std::vector<uint8_t> packed = compress_payload_filtered(update_payload().payload(), {1, 1});
  ASSERT_EQ(packed[packed.size() - kEnvelopeSize + EnvelopeLayout::kCodec], kCodecZstdFiltered);
  installer_ = attach_payload_bytes(dir_.path(), packed, "INSTALLZ");
  expect_whole_installation();
}

// The installer as haldrun-pack attaches it, its payload stamped.
TEST_F(PipedInstaller, AStampedPayloadInstallsAsOneAttachedByHand) {
  write_file(installer_, stamped_installer_bytes(update_payload().payload()));
  expect_whole_installation();
}

// One bit flipped in each part of the installer's payload, or its end cut:
// the run stops at the read error before its first command, and the game
// is as it was.
struct DamageCase {
  const char* what;
  bool compressed;
  long from_end;            // the byte flipped, counted back from the file's end; 0: none
  long record_offset = -1;  // or the byte flipped, from the stamp record's first
  size_t cut = 0;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

class DamagedInstaller : public PipedInstaller, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedInstaller, StopsBeforeItsFirstCommand) {
  const DamageCase& c = GetParam();
  std::vector<uint8_t> payload = update_payload().payload();
  if (c.compressed) {
    if (!compression_built()) GTEST_SKIP() << "built without zstd";
    payload = compress_payload(payload);
  }
  std::string bytes = c.compressed ? read_file(bare_installer()) + std::string(payload.begin(), payload.end())
                                   : stamped_installer_bytes(payload);
  if (c.from_end) bytes[bytes.size() - size_t(c.from_end)] ^= 0x01;
  if (c.record_offset >= 0) bytes[fs::file_size(bare_installer()) + size_t(c.record_offset)] ^= 0x01;
  bytes.resize(bytes.size() - c.cut);
  write_file(installer_, bytes);
  lay_down_game(dir_.path() / "AVELIN");
  PipeRun r = run("1\r ");
  EXPECT_EQ(r.out, menu_stream() + prompt_stream() + kDefaultField);
  EXPECT_EQ(r.err, "read error on patch file\n");
  EXPECT_EQ(exit_code(r), 255) << describe_status(r.status);
  expect_game_untouched();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "AVELIN"), fs::directory_iterator()), 1);
}

const DamageCase kDamages[] = {
    {"the record's magic", false, 0, 0},
    {"the record's length", false, 0, 8},
    {"the record's CRC", false, 0, 16},
    {"the first data byte", false, 0, 20},
    {"OP_END", false, 9},
    {"cmdlen", false, 8},
    {"datalen", false, 4},
    {"a plain payload cut", false, 0, -1, 1},
    {"a packed byte", true, 60},
    {"the envelope's CRC", true, 12},
    {"a compressed payload cut", true, 0, -1, 1},
};
INSTANTIATE_TEST_SUITE_P(Parts, DamagedInstaller, ::testing::ValuesIn(kDamages));

// Endings through the menu: the screens drawn, the outcome line, exit 1.
struct EndingCase {
  const char* what;
  std::string keys;
  std::string after_menu;  // what follows the menu on standard output
};

// Test names show what the case is about.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.what; }

class MenuEndings : public PipedInstaller, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(MenuEndings, WriteTheirOutcomeLineAndExitWith1) {
  lay_down_game(dir_.path() / "AVELIN");
  PipeRun r = run(GetParam().keys);
  EXPECT_EQ(r.out, menu_stream() + GetParam().after_menu);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exit_code(r), 1) << describe_status(r.status);
  expect_game_untouched();
}

const EndingCase kEndings[] = {
    {"2", "2", kLeftUtf8},
    {"Alt+M is 2", "\x1bm", kLeftUtf8},
    {"keys other than 1 and 2 are ignored", "x0\r\t\x1b[A\x1bOP\x1b[24~\xc3\xa9 2", kLeftUtf8},
    {"Escape at the prompt", "1\x1b", prompt_stream() + kDefaultField + kCancelledUtf8},
    {"Alt+N is 1", "\x1bn\x1b", prompt_stream() + kDefaultField + kCancelledUtf8},
    {"Escape after edits", "1ab\x7f\x1b",
     prompt_stream() + kDefaultField + field_stream("C:\\AVELINa", 10) + field_stream("C:\\AVELINab", 11) +
         field_stream("C:\\AVELINa", 10) + kCancelledUtf8},
    {"ignored keys at the prompt draw the field again, unchanged", "1\t\x1b[D\x1bn\x1b",
     prompt_stream() + repeated(kDefaultField, 4) + kCancelledUtf8},
};
INSTANTIATE_TEST_SUITE_P(Keys, MenuEndings, ::testing::ValuesIn(kEndings));

TEST_F(PipedInstaller, ArgumentsChangeNothing) {
  PipeRun plain = run("2");
  PipeRun with_arguments = run("2", {"--help", "1", "D:\\"});
  EXPECT_EQ(with_arguments.out, plain.out);
  EXPECT_EQ(exit_code(with_arguments), 1);
}

TEST_F(PipedInstaller, FortyFiveCharactersReachTheDisk) {
  std::string name = "AVELIN" + std::string(36, 'X');
  lay_down_game(dir_.path() / name);
  std::string typed = std::string(37, 'x');  // the 46th character is ignored
  PipeRun r = run("1" + typed + "\r ");
  std::string shown = "C:\\AVELIN" + std::string(36, 'x');
  EXPECT_NE(r.out.find(field_stream(shown, 45)), std::string::npos);
  EXPECT_NE(r.out.find(progress_stream("C:\\" + name + "\\")), std::string::npos) << r.out;
  EXPECT_EQ(exit_code(r), 1) << r.err;
  EXPECT_EQ(read_file(dir_.path() / name / kGameFile), new_game());
}

TEST_F(PipedInstaller, AnAccentedLetterReachesTheDiskAsUtf8) {
  // Typed as UTF-8, kept as CP437 0x82 in the DestinationDir, not made a
  // capital; the directory on disk is spelled in UTF-8.
  fs::path game = dir_.path() / "Jeué";
  lay_down_game(game);
  PipeRun r = run("1" + repeated("\x7f", 6) + "jeu\xc3\xa9\r ");
  EXPECT_NE(r.out.find(field_stream("C:\\jeué", 7)), std::string::npos);
  EXPECT_NE(r.out.find(progress_stream("C:\\JEUé\\")), std::string::npos) << r.out;
  EXPECT_EQ(exit_code(r), 1) << r.err;
  EXPECT_EQ(read_file(game / kGameFile), new_game());
  EXPECT_EQ(read_file(game / "HALDRUN" / kDataFile), new_data());
}

TEST_F(PipedInstaller, AnEmptyFieldIsTheRootAndTheRunStopsThere) {
  PipeRun r = run("1" + repeated("\x7f", 9) + "\r ");
  EXPECT_NE(r.out.find(field_stream("", 0) + "Installation de HALDRUN\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "AVELIN.EXE introuvable\n");
  EXPECT_EQ(exit_code(r), 255);
  EXPECT_EQ(r.out.find("HALDRUN: "), std::string::npos);
}

TEST_F(PipedInstaller, AFailedRunWritesItsErrorAndNoOutcomeLine) {
  PipeRun r = run("1\r ");  // no game under AVELIN
  EXPECT_EQ(r.out, menu_stream() + prompt_stream() + kDefaultField + "Installation de HALDRUN\n");
  EXPECT_EQ(r.err, "AVELIN.EXE introuvable\n");
  EXPECT_EQ(exit_code(r), 255) << describe_status(r.status);
}

// On pipes too a payload's control bytes go out as their glyphs; only its
// line ends stay what they are.
TEST_F(PipedInstaller, ControlBytesFromThePayloadGoOutAsGlyphs) {
  fs::path installer = attach_payload(dir_.path(), control_bytes_payload(), "CONTROLE");
  PipeRun r = run_with_pipes({installer.string()}, "1\r", dir_.path());
  EXPECT_EQ(r.out, menu_stream() + prompt_stream() + kDefaultField + kHeadingShownUtf8);
  EXPECT_EQ(r.err, std::string(kErrorShownUtf8) + "\n");
  EXPECT_EQ(exit_code(r), 255) << describe_status(r.status);
}

TEST_F(PipedInstaller, WithoutAPayloadTheRunIsAReadError) {
  lay_down_game(dir_.path() / "AVELIN");
  PipeRun r = run_with_pipes({bare_installer().string()}, "1\r ", dir_.path());
  EXPECT_EQ(r.out, menu_stream() + prompt_stream() + kDefaultField);
  EXPECT_EQ(r.err, "read error on patch file\n");
  EXPECT_EQ(exit_code(r), 255) << describe_status(r.status);
  expect_game_untouched();
}

// The end of the input at any key wait: exit 130, no outcome line, and
// whatever the run had done stays done.
struct EndOfInputCase {
  const char* what;
  std::string keys;
  bool installed;
};

// Test names show what the case is about.
void PrintTo(const EndOfInputCase& c, std::ostream* os) { *os << c.what; }

class EndOfInput : public PipedInstaller, public ::testing::WithParamInterface<EndOfInputCase> {};

TEST_P(EndOfInput, EndsWith130AndNoOutcomeLine) {
  lay_down_game(dir_.path() / "AVELIN");
  PipeRun r = run(GetParam().keys);
  EXPECT_EQ(exit_code(r), 130) << describe_status(r.status);
  EXPECT_EQ(r.out.find("HALDRUN: "), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir_.path() / "AVELIN" / kGameFile), GetParam().installed ? new_game() : old_game());
}

const EndOfInputCase kEndsOfInput[] = {
    {"at the menu", "", false},
    {"at the menu after ignored keys", "abc", false},
    {"at the prompt", "1xy", false},
    {"at the key after the run", "1\r", true},
};
INSTANTIATE_TEST_SUITE_P(Waits, EndOfInput, ::testing::ValuesIn(kEndsOfInput));

TEST_F(PipedInstaller, CtrlCOnThePipeIsTheBreak) {
  PipeRun r =
      run("\x03"
          "2");
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGINT) << describe_status(r.status);
  EXPECT_EQ(r.out, menu_stream());
}

}  // namespace
}  // namespace haldrun::testing
