// The edit commands: each family and length class at its extremes, the
// source's ends, the 32-bit seeks, and a random script against a model.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

using Edits = std::function<void(PayloadWriter&)>;
using F = Family;
using C = LengthClass;

// The bytes depend on size and seed alone, so a run can be repeated. Random content makes a copy
// from a wrong offset very likely to show.
std::string pattern(size_t size, uint32_t seed = 1) {
  std::string s(size, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = char(rng());
  return s;
}

std::vector<uint8_t> literals(size_t n, char c = 'L') { return std::vector<uint8_t>(n, uint8_t(c)); }

class EditsTest : public EngineTest {
 protected:
  // Runs the edits from OLD.BIN into NEW.$$$ and gives what was written.
  std::string rebuild(const std::string& old_content, const Edits& edits) {
    write_file(game("OLD.BIN"), old_content);
    PayloadWriter p;
    p.open_target("NEW.$$$", 0);
    p.open_source("OLD.BIN");
    edits(p);
    p.close_source();
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(game("NEW.$$$"));
  }
};

TEST_F(EditsTest, EachFamilyAndClassAtItsExtremes) {
  const std::string old = pattern(140000);
  struct Case {
    const char* what;
    Edits edits;
    std::string expected;
  };
  // The names give the stored operand, the edits the real length. Short holds one byte counted
  // from 3, so 3 to 258; Long holds two bytes counted from 259, so 259 to 65794.
  const Case cases[] = {
      {"ADD_1", [](auto& p) { p.edit(F::Add, C::One, 1, literals(1, 'a')); }, "a"},
      {"ADD_2", [](auto& p) { p.edit(F::Add, C::Two, 2, literals(2, 'b')); }, "bb"},
      {"ADD_SHORT 0", [](auto& p) { p.edit(F::Add, C::Short, 3, literals(3)); }, std::string(3, 'L')},
      {"ADD_SHORT 255", [](auto& p) { p.edit(F::Add, C::Short, 258, literals(258)); }, std::string(258, 'L')},
      {"ADD_LONG 0", [](auto& p) { p.edit(F::Add, C::Long, 259, literals(259)); }, std::string(259, 'L')},
      {"ADD_LONG FFFF", [](auto& p) { p.edit(F::Add, C::Long, 65794, literals(65794)); }, std::string(65794, 'L')},
      {"COPY_1 COPY_2",
       [](auto& p) {
         p.edit(F::Copy, C::One, 1);
         p.edit(F::Copy, C::Two, 2);
       },
       old.substr(0, 3)},
      {"COPY_SHORT 258", [](auto& p) { p.edit(F::Copy, C::Short, 258); }, old.substr(0, 258)},
      {"COPY_LONG FFFF twice",
       [](auto& p) {
         // Two of the longest copies take 131588 bytes, still inside the 140000 of the old file.
         p.edit(F::Copy, C::Long, 65794);
         p.edit(F::Copy, C::Long, 65794);
       },
       old.substr(0, 131588)},
      {"SKIP each class",
       [](auto& p) {
         // Each copy also moves on by 1. Skip 1 reads offset 1, skip 2 from 2 reads 4, skip 258
         // from 5 reads 263, and skip 65794 from 264 reads 66058.
         for (auto [c, n] : {std::pair{C::One, 1u}, {C::Two, 2u}, {C::Short, 258u}, {C::Long, 65794u}}) {
           p.edit(F::Skip, c, n);
           p.edit(F::Copy, C::One, 1);
         }
       },
       std::string{old[1], old[4], old[263], old[66058]}},
      {"BACK each class",
       [](auto& p) {
         // The two skips reach 131588. Back 1 reads 131587 and returns there, back 2 reads 131586,
         // back 3 from 131587 reads 131584, and back 65794 from 131585 reads 65791.
         p.edit(F::Skip, C::Long, 65794);
         p.edit(F::Skip, C::Long, 65794);
         for (auto [c, n] : {std::pair{C::One, 1u}, {C::Two, 2u}, {C::Short, 3u}, {C::Long, 65794u}}) {
           p.edit(F::Back, c, n);
           p.edit(F::Copy, C::One, 1);
         }
       },
       std::string{old[131587], old[131586], old[131584], old[65791]}},
      {"REPLACE passes over the source",
       [](auto& p) {
         // A replacement writes its own bytes and moves the source by as many: the copy after the
         // first reads offset 1, the copy after the second reads 65796 and 65797.
         p.edit(F::Replace, C::One, 1, literals(1, 'r'));
         p.edit(F::Copy, C::One, 1);
         p.edit(F::Replace, C::Long, 65794, literals(65794, 's'));
         p.edit(F::Copy, C::Two, 2);
       },
       "r" + old.substr(1, 1) + std::string(65794, 's') + old.substr(65796, 2)},
      {"BACK then COPY reads again",
       [](auto& p) {
         p.copy(1000);
         p.edit(F::Back, C::Long, 1000);
         p.copy(1000);
       },
       old.substr(0, 1000) + old.substr(0, 1000)},
  };
  for (const Case& c : cases) EXPECT_EQ(rebuild(old, c.edits), c.expected) << c.what;
}

TEST_F(EditsTest, TheEndOfTheSourceGives0xFFAndKeepsThePosition) {
  const std::string old = "0123456789";
  struct Case {
    const char* what;
    Edits edits;
    std::string expected;
  };
  const Case cases[] = {
      {"COPY_2 one before the end",
       [](auto& p) {
         // From 9 the copy gives "9" and one 0xFF, and the position stops at 10. Back 1 then reads
         // "9" again; had the missing byte been counted, it would read 0xFF.
         p.edit(F::Skip, C::Short, 9);
         p.edit(F::Copy, C::Two, 2);
         p.edit(F::Back, C::One, 1);
         p.edit(F::Copy, C::One, 1);
       },
       "9\xFF"
       "9"},
      {"COPY at the end",
       [](auto& p) {
         p.copy(10);
         p.copy(3);
       },
       old + "\xFF\xFF\xFF"},
      {"past the end, then back in",
       [](auto& p) {
         // A move, unlike a copy, may go past the end. At 20 the copy gives 0xFF without moving,
         // and back 11 lands on 9, the last byte.
         p.move(20);
         p.edit(F::Copy, C::One, 1);
         p.edit(F::Back, C::Short, 11);
         p.edit(F::Copy, C::Two, 2);
       },
       "\xFF"
       "9\xFF"},
      {"before the start stays put",
       [](auto& p) {
         // Back 3 from 2 would land on -1. The whole move is dropped, not cut short at 0, so the
         // copy reads "2".
         p.edit(F::Skip, C::Two, 2);
         p.edit(F::Back, C::Short, 3);
         p.edit(F::Copy, C::One, 1);
       },
       "2"},
      {"a long run past the end",
       [](auto& p) {
         p.move(5);
         // Five bytes are left from offset 5; the other 199995 are filled with 0xFF.
         p.copy(200000);
       },
       "56789" + std::string(199995, '\xFF')},
  };
  for (const Case& c : cases) EXPECT_EQ(rebuild(old, c.edits), c.expected) << c.what;
}

TEST_F(EditsTest, ThirtyTwoBitSeeksAreSignedMoves) {
  const std::string old = pattern(3000);
  struct Case {
    const char* what;
    Edits edits;
    std::string expected;
  };
  const Case cases[] = {
      {"forward 0",
       [](auto& p) {
         p.edit(F::Skip, C::Short, 10);
         p.seek_forward(0);
         p.edit(F::Copy, C::One, 1);
       },
       old.substr(10, 1)},
      {"forward FFFFFFFF is back 1",
       [](auto& p) {
         p.edit(F::Skip, C::Short, 10);
         // 0xFFFFFFFF is -1 as a signed number, so forward goes from 10 to 9. Seeking back by it,
         // in the next case, goes from 10 to 11.
         p.seek_forward(0xFFFFFFFF);
         p.edit(F::Copy, C::One, 1);
       },
       old.substr(9, 1)},
      {"back FFFFFFFF is forward 1",
       [](auto& p) {
         p.edit(F::Skip, C::Short, 10);
         p.seek_back(0xFFFFFFFF);
         p.edit(F::Copy, C::One, 1);
       },
       old.substr(11, 1)},
      {"forward and back",
       [](auto& p) {
         p.seek_forward(2500);
         p.edit(F::Copy, C::One, 1);
         // The copy left the position at 2501, so back 2001 reads offset 500.
         p.seek_back(2001);
         p.edit(F::Copy, C::One, 1);
       },
       std::string{old[2500], old[500]}},
      {"80000000 either way is a move by -2^31",
       [](auto& p) {
         p.edit(F::Skip, C::Short, 7);
         p.seek_back(0x80000000);  // fails near the start: the position stays
         p.seek_forward(0x80000000);
         p.edit(F::Copy, C::One, 1);
       },
       old.substr(7, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(rebuild(old, c.edits), c.expected) << c.what;
}

// The byte-at-a-time meaning of a script, independent of the buffering.
struct ModelSource {
  // Held by reference, so the old content must outlive the model.
  const std::string& old;
  int64_t position = 0;
  std::string out;
  void move(int64_t d) {
    // A move that would land before the start is ignored as a whole; one past the end is kept.
    if (position + d >= 0) position += d;
  }
  void copy(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
      if (position < int64_t(old.size())) out += old[size_t(position++)];
      else out += '\xFF';
  }
};

TEST_F(EditsTest, RandomScriptsAcrossBufferWindowsMatchTheModel) {
  // The old file is several times longer than a single copy, and moves reach up to 1.2 million
  // bytes either way, so scripts also run past both of its ends.
  const std::string old = pattern(3'500'000, 5);
  std::mt19937 rng(11);
  for (int round = 0; round < 3; ++round) {
    ModelSource model{old, 0, {}};
    // Every step is applied to the model at once and stored here for the payload. Both sides must
    // get the same numbers, hence the captures by value.
    std::vector<std::function<void(PayloadWriter&)>> steps;
    for (int i = 0; i < 300; ++i) {
      int kind = int(rng() % 4);
      // About one length in four may reach 300000; the others stay at 700 or below, which mixes
      // long runs with many short edits.
      uint32_t n = 1 + rng() % (rng() % 4 == 0 ? 300000 : 700);
      int64_t delta = int64_t(rng() % 2'400'000) - 1'200'000;
      if (kind == 0) {
        model.copy(n);
        steps.push_back([n](auto& p) { p.copy(n); });
      }
      if (kind == 1) {
        model.move(delta);
        steps.push_back([delta](auto& p) { p.move(delta); });
      }
      if (kind == 2) {
        // A replacement is a forward move of n together with n literal bytes.
        model.move(n);
        model.out += std::string(n, 'R');
        steps.push_back([n](auto& p) { p.replace(literals(n, 'R')); });
      }
      if (kind == 3) {
        model.out += std::string(n % 100 + 1, 'A');
        steps.push_back([n](auto& p) { p.add(literals(n % 100 + 1, 'A')); });
      }
    }
    std::string got = rebuild(old, [&](PayloadWriter& p) {
      for (auto& s : steps) s(p);
    });
    // Sizes are compared first, and the contents through a plain comparison, so that a mismatch
    // does not print megabytes of random bytes.
    ASSERT_EQ(got.size(), model.out.size());
    EXPECT_TRUE(got == model.out) << "round " << round;
  }
}

TEST_F(EditsTest, EditsNeedTheirFilesOpen) {
  struct Case {
    const char* what;
    Edits edits;
    const char* error;
  };
  // Neither file is open in these runs. COPY and REPLACE write to the target as well, so their
  // error shows that the source is checked first.
  const Case cases[] = {
      {"ADD without a target", [](auto& p) { p.add(literals(4)); }, "target not open\n"},
      {"COPY without a source", [](auto& p) { p.copy(4); }, "source not open\n"},
      {"SKIP without a source", [](auto& p) { p.move(4); }, "source not open\n"},
      {"seek without a source", [](auto& p) { p.seek_back(4); }, "source not open\n"},
      {"REPLACE without a source", [](auto& p) { p.replace(literals(4)); }, "source not open\n"},
  };
  for (const Case& c : cases) {
    // Built by hand, since rebuild() opens both files and expects the run to succeed.
    PayloadWriter p;
    c.edits(p);
    p.end();
    RunResult r = run(p);
    EXPECT_EQ(r.exit_code, 255) << c.what;
    EXPECT_EQ(r.err, c.error) << c.what;
  }
}

}  // namespace
}  // namespace haldrun::testing
