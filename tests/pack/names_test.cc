// Names as the payload carries them: what is refused, the temporary name,
// and the warnings about long names.
#include "pack/names.h"

#include <gtest/gtest.h>

#include <set>

#include "pack/pack_error.h"

namespace haldrun::pack {
namespace {

// The third case changes length on the way: the two UTF-8 bytes C3 A9 become the single byte 0x82,
// so a name's size in the payload can be smaller than that of the path it came from.
TEST(PayloadName, SpellsPathsInCodePage437WithBackslashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"GAME.EXE", "GAME.EXE"},
      {"data/levels/l1.dat", "data\\levels\\l1.dat"},
      {"caf\xC3\xA9.txt", "caf\x82.txt"},  // é is 0x82
  };
  for (const auto& [relative, name] : cases) EXPECT_EQ(payload_name(relative), name);
}

// Each path is paired with a fragment of the message its refusal must carry, so a path turned down
// for another reason fails as well. The fragments leave the rest of the wording free to change.
TEST(PayloadName, RefusesWhatTheInstallerCannotUse) {
  const std::pair<std::string, const char*> cases[] = {
      {"\xE6\x97\xA5.dat", "code page 437"},
      {"bad\x01name", "control character"},
      {"tab\there", "control character"},
      {"a\\b", "backslash"},
      {"C:game", "drive"},
      {"a/../b", "\"..\""},
      {"/abs", "relative"},
      {std::string(128, 'x'), "127"},
      {"what?.txt", "'?', which Windows"},
      {"data/a*b", "'*', which Windows"},
      {"a<b", "'<'"},
      {"a>b", "'>'"},
      {"say\"hi\"", "'\"'"},
      {"a|b", "'|'"},
      {"CON", "the name 'CON' for a device"},
      {"data/nul.txt", "the name 'nul.txt' for a device"},
      {"Aux", "device"},
      {"PRN.tar.gz", "device"},
      {"sub/COM1", "device"},
      {"LPT9.DAT", "device"},
      {"data./x", "drops"},
      {"trailing ", "drops"},
  };
  for (const auto& [relative, reason] : cases) {
    try {
      payload_name(relative);
      // Reached when payload_name returned instead of throwing. The failure is not fatal, so the
      // remaining paths are still tried. An exception of a type unrelated to PackError is not
      // caught here and ends the test.
      ADD_FAILURE() << relative << " was accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  // The accepting side of the length limit: 127 bytes pass whole, while the 128 in the table above
  // are refused.
  EXPECT_EQ(payload_name(std::string(127, 'x')).size(), 127u);
  // Names that only look like devices are kept.
  for (const char* kept : {"CONSOLE.DAT", "COM0", "COM10", "LPT", "NULL", "a.con", ".hidden", "x.y.z"})
    EXPECT_EQ(payload_name(kept), kept);
}

// The lowest free number wins, not the one after the highest taken: with 1.$$$ in use and 0.$$$
// free, the answer is 0.$$$. Names of another form, such as game.exe, do not affect the count.
TEST(TemporaryName, IsTheFirstNumberedNameNotTaken) {
  const std::pair<std::set<std::string>, const char*> cases[] = {
      {{}, "0.$$$"},
      {{"0.$$$"}, "1.$$$"},
      {{"0.$$$", "1.$$$", "2.$$$"}, "3.$$$"},
      {{"1.$$$", "game.exe"}, "0.$$$"},
  };
  for (const auto& [taken, name] : cases)
    EXPECT_EQ(temporary_name([&](const std::string& n) { return taken.count(n) > 0; }), name);
}

// Up to kListedLongNames, or with verbose, one line per name; past that one
// line for all, with the count, the longest and the first ones.
TEST(LongNameWarnings, ManyNamesMakeOneLine) {
  std::vector<LongName> names;
  // The lengths come out as 36, 37, 38, 46 and 40, counting the two bytes of "d/". The fourth name
  // gets 44 letters instead of 37, so its length, first stored as 39, is set right on the next
  // line. The longest name thus stands neither among the first three nor last, and the summary has
  // to search for it.
  for (size_t i = 0; i < 5; ++i) names.push_back({"d/" + std::string(34 + (i == 3 ? 10 : i), 'a' + char(i)), 36 + i});
  names[3].length = 46;
  std::vector<LongName> few(names.begin(), names.begin() + kListedLongNames);
  // Exactly kListedLongNames names still get a line each. The assertion is fatal so that the index
  // below is not used on a list of the wrong size.
  ASSERT_EQ(long_name_warnings(few, false).size(), kListedLongNames);
  EXPECT_EQ(long_name_warnings(few, false)[0],
            "the name '" + names[0].relative +
                "' has 36 bytes; behind the longest destination (46 characters) its full path passes the 79 bytes "
                "of a DOS path");
  EXPECT_EQ(long_name_warnings(names, true).size(), names.size());
  std::vector<std::string> one = long_name_warnings(names, false);
  ASSERT_EQ(one.size(), 1u);
  // The limit of 33 follows from the other two figures: 79 - 46 = 33. Even the shortest name here
  // passes it, since 46 + 36 = 82.
  EXPECT_EQ(one[0],
            "5 names have more than 33 bytes; behind the longest destination (46 characters) their full "
            "paths pass the 79 bytes of a DOS path; the longest is '" +
                names[3].relative + "' (46 bytes); the first are '" + names[0].relative + "', '" + names[1].relative +
                "', '" + names[2].relative + "' (--verbose lists them all)");
}

}  // namespace
}  // namespace haldrun::pack
