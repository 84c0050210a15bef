// A run taken up again after an interruption: files already new are passed
// over with their streams kept in step, created files are written again,
// leftovers go, and a finished installation still stops at its checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/common/texts.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

const std::string kAlreadyUpdated = "fichier d\x82j\x85 mis \x85 jour\n";

// Three updated files, A.DAT, B.DAT and C.DAT ("aaaa" -> "aaAAA"), each
// through its own temporary, and one created file NEW\D.DAT.
class ResumeTest : public EngineTest {
 protected:
  static std::string old_of(char c) { return std::string(4, c); }
  static std::string new_of(char c) { return std::string(2, c) + std::string(3, char(c - 32)); }

  void SetUp() override {
    EngineTest::SetUp();
    for (char c : {'a', 'b', 'c'}) write_file(game(name_of(c)), old_of(c));
  }
  static std::string name_of(char c) { return std::string(1, char(c - 32)) + ".DAT"; }
  static std::string temp_of(char c) { return std::string(1, char(c - 32)) + ".$$$"; }

  // block_stamp: what A's block records at its OP_CLOSE_TARGET.
  PayloadWriter update(std::optional<FileStamp> block_stamp = std::nullopt) {
    PayloadWriter p;
    p.message("heading\n");
    p.find_source("couldn't find files to patch", {"A.DAT"});
    for (char c : {'a', 'b', 'c'}) p.check_source(name_of(c), stamp_of(old_of(c)), stamp_of(new_of(c)));
    p.need_space(1);
    for (char c : {'a', 'b', 'c'}) {
      p.open_target(temp_of(c), 5);
      p.open_source(name_of(c));
      p.copy(2);  // the source is read, and the literals consumed, in either case
      p.replace(bytes_of(new_of(c).substr(2, 2)));
      p.add(bytes_of(new_of(c).substr(4)));
      p.close_source();
      p.close_target(c == 'a' && block_stamp ? *block_stamp : stamp_of(new_of(c)));
      p.install(temp_of(c), name_of(c));
    }
    p.message("creating NEW\\D.DAT ... ");
    p.open_target("D.$$$", 3);
    p.add(bytes_of("ddd"));
    p.close_target(stamp_of("ddd"));
    p.install("D.$$$", "NEW\\D.DAT");
    p.end();
    return p;
  }
  static std::string line(char c, bool passed) {
    return std::string(passed ? "d\x82j\x85 \x85 jour" : "mise \x85 jour en cours") + " C:\\AVELIN\\" + name_of(c) +
           " ... completed\n";
  }
  std::map<std::string, std::string> game_files() {
    std::map<std::string, std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator("AVELIN"))
      if (e.is_regular_file()) out[e.path().generic_string()] = read_file(e.path().string());
    return out;
  }
  const std::map<std::string, std::string> kNewGame = {
      {"AVELIN/A.DAT", "aaAAA"}, {"AVELIN/B.DAT", "bbBBB"}, {"AVELIN/C.DAT", "ccCCC"}, {"AVELIN/NEW/D.DAT", "ddd"}};
};

TEST_F(ResumeTest, AnInterruptedRunIsFinishedWhateverItHadDone) {
  struct Case {
    const char* what;
    std::string already_new;             // files at their new version before the run
    std::vector<std::string> leftovers;  // temporaries of the interrupted run
  };
  const Case cases[] = {
      {"nothing done yet", "", {}},
      {"killed inside B's block", "a", {"B.$$$"}},
      {"killed inside C's block", "ab", {"C.$$$"}},
      {"power cut: A's rename lost, B's kept", "b", {"A.$$$"}},
      {"killed inside the creation", "abc", {"D.$$$"}},
      {"power cut: the created directory lost", "abc", {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all("AVELIN");
    for (char f : {'a', 'b', 'c'})
      write_file(game(name_of(f)), c.already_new.find(f) != std::string::npos ? new_of(f) : old_of(f));
    for (const std::string& t : c.leftovers) write_file(game(t), "half a file");
    RunResult r = run(update());
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    std::string expected = "heading\n";
    for (char f : {'a', 'b', 'c'}) expected += line(f, c.already_new.find(f) != std::string::npos);
    expected += "creating NEW\\D.DAT ... completed\n" + std::string(texts::kKeyPrompt);
    EXPECT_EQ(r.out, expected) << c.what;
    EXPECT_EQ(game_files(), kNewGame) << c.what;  // no temporary left
  }
}

TEST_F(ResumeTest, AFinishedInstallationStillStopsAtItsChecks) {
  for (char f : {'a', 'b', 'c'}) write_file(game(name_of(f)), new_of(f));
  write_file(game("NEW/D.DAT"), "edited by the player");  // present: it is not written again
  RunResult r = run(update());
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, kAlreadyUpdated);
  EXPECT_EQ(r.out, "heading\n");
  auto expected = kNewGame;
  expected["AVELIN/NEW/D.DAT"] = "edited by the player";
  EXPECT_EQ(game_files(), expected);
}

TEST_F(ResumeTest, AFileAtNeitherStampStillEndsTheRunBeforeAnyWrite) {
  write_file(game("A.DAT"), new_of('a'));
  write_file(game("B.DAT"), "bbbX");
  RunResult r = run(update());
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err,
            "mise \x85 jour impossible 'C:\\AVELIN\\B.DAT' fichier diff\x82rent\nla taille devrait \x88tre 4\n\n");
  EXPECT_EQ(r.out, "heading\n");
  EXPECT_EQ(read_file(game("A.DAT")), new_of('a'));
}

// The block's own stamp is the last word: a payload whose check and block
// disagree ends where it always did, and a passed-over install whose final
// name does not hold that stamp is not called "completed".
TEST_F(ResumeTest, APassedOverBlockMustAgreeWithTheFileAsItStands) {
  write_file(game("A.DAT"), new_of('a'));
  RunResult r = run(update(stamp_of("aaAAZ")));
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, std::string(texts::kChecksumFailed) + " C:\\AVELIN\\A.$$$\n");
  EXPECT_EQ(r.out, "heading\n" + line('a', true).substr(0, line('a', true).find("completed")));
  EXPECT_EQ(read_file(game("A.DAT")), new_of('a'));
  EXPECT_FALSE(exists(game("A.$$$")));

  PayloadWriter p;
  p.check_source("A.DAT", stamp_of(old_of('a')), stamp_of(new_of('a')));
  p.open_target("A.$$$", 5);
  p.open_source("A.DAT");
  p.copy(5);
  p.close_source();
  p.close_target(stamp_of(new_of('a')));
  p.install("A.$$$", "OTHER.DAT");  // the new bytes were never written there
  p.end();
  write_file(game("B.DAT"), "bbbb");
  r = run(p);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err, "couldn't install C:\\AVELIN\\OTHER.DAT\n");
  EXPECT_FALSE(exists(game("OTHER.DAT")));
}

// A payload from another tool that reads an old file after its own block
// replaced it: the bytes read are the new version's, and the stamp of the
// file made from them ends the run rather than installing it.
TEST_F(ResumeTest, ASourceReplacedEarlierInTheRunIsCaughtByTheStamp) {
  PayloadWriter p;
  p.message("heading\n");
  p.check_source("A.DAT", stamp_of(old_of('a')), stamp_of(new_of('a')));
  p.open_target("A.$$$", 5);
  p.add(bytes_of(new_of('a')));
  p.close_target(stamp_of(new_of('a')));
  p.install("A.$$$", "A.DAT");
  p.message("creating E.DAT ... ");
  p.open_target("E.$$$", 4);
  p.open_source("A.DAT");
  p.copy(4);  // meant to be the old "aaaa"
  p.close_source();
  p.close_target(stamp_of(old_of('a')));
  p.install("E.$$$", "E.DAT");
  p.end();
  RunResult r = run(p);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err,
            "\x82"
            "chec du total de contr\x93le sur C:\\AVELIN\\E.$$$\n");
  EXPECT_EQ(r.out, "heading\ncompleted\ncreating E.DAT ... ");
  EXPECT_FALSE(std::filesystem::exists(game("E.DAT")));
}

}  // namespace
}  // namespace haldrun::testing
