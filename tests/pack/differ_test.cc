// The differ's scripts rebuild the new file exactly through the engine, and
// pick the opcode that costs least for each kind of change.
#include "pack/differ.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "engine/run.h"
#include "engine/run/run_state.h"
#include "engine/run.h"
#include "pack/disassembler.h"
#include "pack_test_support.h"

namespace haldrun::pack::testing {
namespace {

Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

class DifferTest : public ScratchTest {
 protected:
  // Runs the script of old -> new through the installer's engine and gives
  // what it wrote; also checks the script's cost against the bytes written.
  Bytes round_trip(const Bytes& old_file, const Bytes& new_file, unsigned threads = 0, DiffWeights weights = {}) {
    return run_script(diff(old_file, new_file, threads, weights), old_file, new_file);
  }
  Bytes run_script(const EditScript& script, const Bytes& old_file, const Bytes& new_file) {
    PayloadWriter edits;
    script.write_to(edits, new_file);
    EXPECT_EQ(script.encoded_size(), edits.data().size() + edits.commands().size());
    opcodes_.clear();
    for (uint8_t op : edits.commands()) opcodes_.insert(op);

    write_file(path("GAME/F.DAT"), old_file);
    PayloadWriter w;
    w.open_target("F.$$$", uint32_t(new_file.size()));
    w.open_source("F.DAT");
    w.append(edits);
    w.close_source();
    uint32_t crc = new_file.empty() ? 0 : crc_extend(0, new_file.data(), new_file.size());
    w.close_target({uint32_t(new_file.size()), crc});
    w.install("F.$$$", "F.DAT");
    w.end();
    write_file(path("payload"), w.payload());
    SilentRunIO io;
    EXPECT_EQ(execute_payload(io, path("GAME") + "\\", path("payload")), 0) << io.errors;
    size_ = script.encoded_size();
    return read_file(path("GAME/F.DAT"));
  }
  std::set<uint8_t> opcodes_;
  size_t size_ = 0;
};

TEST_F(DifferTest, EdgeSizesRoundTrip) {
  Bytes r = random_bytes(100, 1);
  const std::pair<Bytes, Bytes> cases[] = {
      {{}, {}}, {{}, {7}}, {{7}, {}}, {{7}, {7}}, {{7}, {8}}, {{7}, {7, 7}}, {r, {}}, {{}, r}, {r, {r[50]}},
  };
  for (const auto& [old_file, new_file] : cases)
    EXPECT_EQ(round_trip(old_file, new_file), new_file) << old_file.size() << " -> " << new_file.size();
}

// Random mutations of a random file, many seeds: insertions, deletions,
// moved and repeated blocks, in-place changes, all mixed.
Bytes mutate(const Bytes& base, std::mt19937& rng) {
  Bytes out = base;
  int edits = int(rng() % 12);
  for (int e = 0; e < edits && !out.empty(); ++e) {
    size_t at = rng() % out.size(), len = 1 + rng() % std::min<size_t>(out.size() - at, 3000);
    switch (rng() % 5) {
      case 0: {  // insertion
        Bytes extra = random_bytes(1 + rng() % 400, rng());
        out.insert(out.begin() + long(at), extra.begin(), extra.end());
        break;
      }
      case 1: out.erase(out.begin() + long(at), out.begin() + long(at + len)); break;
      case 2: {  // a block moved elsewhere
        Bytes block = slice(out, at, at + len);
        out.erase(out.begin() + long(at), out.begin() + long(at + len));
        size_t to = out.empty() ? 0 : rng() % out.size();
        out.insert(out.begin() + long(to), block.begin(), block.end());
        break;
      }
      case 3:  // scattered bytes changed in place
        for (size_t i = at; i < at + len; i += 1 + rng() % 40) out[i] = uint8_t(rng());
        break;
      case 4: {  // a block repeated
        Bytes block = slice(out, at, at + len);
        out.insert(out.begin() + long(rng() % out.size()), block.begin(), block.end());
        break;
      }
    }
  }
  return out;
}

// With every weighting a compressed build tries.
TEST_F(DifferTest, RandomMutationsRoundTrip) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Bytes old_file = random_bytes(rng() % 20000, seed);
    // Text-like files repeat themselves, which stresses the match choice.
    if (seed % 3 == 0)
      for (uint8_t& b : old_file) b = uint8_t('a' + b % 4);
    Bytes new_file = mutate(old_file, rng);
    for (const DiffWeights& w : kPackedWeightings)
      ASSERT_EQ(round_trip(old_file, new_file, 0, w), new_file)
          << "seed " << seed << ", window " << w.horizon << ", margin " << w.switch_margin;
  }
}

TEST_F(DifferTest, ChangesLongerThanOneCommandRoundTrip) {
  Bytes old_file = random_bytes(200000, 2);
  Bytes replaced = old_file;
  for (size_t i = 1000; i < 1000 + 140000; ++i) replaced[i] ^= 0x5A;
  const Bytes cases[] = {
      concat({slice(old_file, 0, 500), random_bytes(140000, 3), slice(old_file, 500, 200000)}),
      replaced,
      slice(old_file, 0, 10),
      concat({slice(old_file, 150000, 200000), slice(old_file, 0, 150000)}),
  };
  for (const Bytes& new_file : cases) EXPECT_EQ(round_trip(old_file, new_file), new_file);
}

// A table of 24-byte records (place, kind, target) as a linker writes them:
// in the new file entries come and go and every place and most targets
// shift, so each record keeps most bytes at several alignments at once.
Bytes record_table(std::mt19937& rng, size_t count, uint64_t place_shift, uint64_t target_shift,
                   const std::vector<uint64_t>& targets) {
  Bytes out;
  auto put = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  for (size_t i = 0; i < count; ++i) {
    put(0x46a000 + place_shift + 8 * i);
    put(8);
    put(targets[i] + (rng() % 8 == 0 ? 0 : target_shift));
  }
  return out;
}

TEST_F(DifferTest, ShiftedRecordTablesRoundTrip) {
  std::mt19937 rng(9);
  std::vector<uint64_t> targets(3000);
  for (uint64_t& t : targets) t = 0x250000 + rng() % 0x40000;
  Bytes old_file = record_table(rng, 3000, 0, 0, targets);
  targets.erase(targets.begin() + 700, targets.begin() + 704);
  targets.insert(targets.begin() + 2000, {0x251234, 0x262345});
  Bytes new_file = record_table(rng, 2998, 0x1f8, 0x3a0, targets);
  EXPECT_EQ(round_trip(old_file, new_file), new_file);
  // Each record changes in a few low bytes of its place and target: with
  // their commands, well under half the record.
  EXPECT_LT(size_, 2998u * 9);
}

TEST_F(DifferTest, LargeFilesMatchedInPiecesRoundTrip) {
  std::mt19937 rng(5);
  Bytes old_file = random_bytes(3 << 20, 5);
  Bytes new_file = mutate(old_file, rng);
  // A block that crosses the cut between the first two pieces moves.
  std::rotate(new_file.begin() + 1000000, new_file.begin() + 1040000, new_file.begin() + 1100000);
  EXPECT_EQ(round_trip(old_file, new_file, 3), new_file);
  EXPECT_LT(size_, 100000u);
}

uint64_t copied(const EditScript& script) {
  uint64_t n = 0;
  for (const Edit& e : script.edits())
    if (e.kind() == Edit::Kind::Copy) n += uint64_t(e.amount());
  return n;
}

// A large new file made of blocks of the old one taken from anywhere, in
// another order and so far from where they were, many of them across the
// cuts between pieces, with new bytes between them: every block is copied
// but for a few bytes at its ends and at each cut.
TEST_F(DifferTest, BlocksMovedFarAcrossPiecesAreCopied) {
  std::mt19937 rng(11);
  Bytes old_file = random_bytes(4 << 20, 11), new_file;
  uint64_t moved = 0, blocks = 0;
  while (new_file.size() < old_file.size()) {
    size_t length = (20 << 10) + rng() % (180 << 10), from = rng() % (old_file.size() - length);
    new_file.insert(new_file.end(), old_file.begin() + long(from), old_file.begin() + long(from + length));
    Bytes fresh = random_bytes(1 + rng() % 300, rng());
    new_file.insert(new_file.end(), fresh.begin(), fresh.end());
    moved += length, ++blocks;
  }
  uint64_t cuts = new_file.size() >> 20;
  EXPECT_GE(copied(diff(old_file, new_file, 4)), moved - 16 * (2 * blocks + cuts));
  EXPECT_EQ(round_trip(old_file, new_file, 4), new_file);
}

// At each of these places a 12-byte string of the old file is followed in
// the new one by a long match somewhere else, which starts a byte later:
// the walk takes the long match straight away, not the short one first
// (a far seek there, then one more to the long match).
TEST_F(DifferTest, AShortMatchJustBeforeALongOneIsPassedOver) {
  Bytes old_file = random_bytes(1000000, 13);
  constexpr size_t kPlaces = 20, kLong = 2000;
  Bytes new_file = old_file;
  for (size_t i = 0; i < kPlaces; ++i) {
    size_t at = 10000 + 20000 * i, long_match = 500000 + 20000 * i, short_match = 950000 + 40 * i;
    uint8_t lead = uint8_t(old_file[at] + 1);
    if (lead == old_file[long_match]) ++lead;
    if (lead == old_file[at]) ++lead;
    old_file[short_match] = lead;
    std::copy_n(old_file.begin() + long(long_match + 1), 11, old_file.begin() + long(short_match + 1));
    new_file[at] = lead;
    std::copy_n(old_file.begin() + long(long_match + 1), kLong, new_file.begin() + long(at + 1));
  }
  EditScript script = diff(old_file, new_file);
  size_t moves = 0;
  for (const Edit& e : script.edits()) moves += e.kind() == Edit::Kind::Move;
  EXPECT_EQ(moves, 2 * kPlaces);  // to each long match and back
  EXPECT_EQ(round_trip(old_file, new_file), new_file);
}

// Pieces are cut where the file alone says, so the script is the same on
// every machine.
TEST_F(DifferTest, TheScriptDoesNotDependOnTheThreadCount) {
  std::mt19937 rng(12);
  Bytes old_file = random_bytes(4 << 20, 12);
  for (size_t i = 0; i < (1 << 20); ++i) old_file[i] = uint8_t('a' + old_file[i] % 4);  // repeats itself
  Bytes new_file = mutate(old_file, rng);
  std::rotate(new_file.begin() + 900000, new_file.begin() + 1200000, new_file.begin() + 2500000);
  auto encoded = [&](unsigned threads) {
    PayloadWriter out;
    diff(old_file, new_file, threads).write_to(out, new_file);
    return concat({out.data(), out.commands()});
  };
  EXPECT_TRUE(encoded(1) == encoded(8));
}

// Each piece keeps the script its price finds cheapest, whatever the
// thread count: here the smallest in the first piece and the largest in
// the second, a script neither weighting makes alone.
TEST_F(DifferTest, EachPieceKeepsItsCheapestScript) {
  Bytes old_file = random_bytes((512 << 10) + 5000, 5);  // two pieces where weightings are weighed
  Bytes new_file = old_file;
  // In each of its two pieces, 3 bytes come in and 500 bytes on 3 go:
  // a margin of 1 MiB never switches over the shift between.
  for (size_t at : {old_file.size() - 2000, old_file.size() / 2 - 2000}) {
    new_file.erase(new_file.begin() + long(at + 500), new_file.begin() + long(at + 503));
    Bytes extra = random_bytes(3, uint32_t(at));
    new_file.insert(new_file.begin() + long(at), extra.begin(), extra.end());
  }
  ScriptPrice price = [&](const EditScript& script, std::span<const uint8_t> piece) {
    size_t size = script.encoded_size();
    return piece.data() == new_file.data() ? size : SIZE_MAX / 2 - size;
  };
  auto encoded = [&](const EditScript& script) {
    PayloadWriter out;
    script.write_to(out, new_file);
    return concat({out.data(), out.commands()});
  };
  const DiffWeights weightings[] = {{12, 1}, {12, 1 << 20}};
  EditScript chosen = diff_cheapest(old_file, new_file, weightings, price, 1);
  EXPECT_TRUE(encoded(chosen) == encoded(diff_cheapest(old_file, new_file, weightings, price, 8)));
  for (const DiffWeights& w : weightings) EXPECT_FALSE(encoded(chosen) == encoded(diff(old_file, new_file, 0, w)));
  EXPECT_EQ(run_script(chosen, old_file, new_file), new_file);
}

// Walked together on one set of threads, each group of weightings gives
// the script it gives alone, whatever the thread count.
TEST_F(DifferTest, EachGroupOfWeightingsGivesItsOwnScript) {
  std::mt19937 rng(21);
  Bytes old_file = random_bytes(540 << 10, 21);  // two pieces where weightings are weighed
  for (size_t i = 0; i < (100 << 10); ++i) old_file[i] = uint8_t('a' + old_file[i] % 3);  // large buckets
  Bytes new_file = mutate(old_file, rng);
  std::rotate(new_file.begin() + 50000, new_file.begin() + 200000, new_file.begin() + 400000);
  ScriptPrice price = [](const EditScript& script, std::span<const uint8_t>) { return script.encoded_size(); };
  auto encoded = [&](const EditScript& script) {
    PayloadWriter out;
    script.write_to(out, new_file);
    return concat({out.data(), out.commands()});
  };
  const DiffWeights quarter[] = {{12, 1, 16, 4}, {64, 5, 4, 4}}, full[] = {{12, 1, 4}, {64, 5}};
  const std::span<const DiffWeights> groups[] = {quarter, full};
  Bytes alone[2];
  for (size_t g = 0; g < 2; ++g) alone[g] = encoded(diff_cheapest(old_file, new_file, groups[g], price, 1));
  for (unsigned threads : {1u, 8u}) {
    std::vector<EditScript> scripts = diff_cheapest_each(old_file, new_file, groups, price, threads);
    ASSERT_EQ(scripts.size(), 2u);
    for (size_t g = 0; g < 2; ++g) EXPECT_TRUE(encoded(scripts[g]) == alone[g]) << g << " on " << threads;
  }
}

TEST_F(DifferTest, UnrelatedFilesCostNoMoreThanTheirLiterals) {
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    Bytes old_file = random_bytes(5000, seed), new_file = random_bytes(5000, seed + 100);
    // Sprinkle 4-byte pieces of the old file: too short to pay for a copy.
    for (size_t at = 100; at + 4 < new_file.size(); at += 300)
      std::copy_n(old_file.begin() + long(at * 7 % 4900), 4, new_file.begin() + long(at));
    EXPECT_EQ(round_trip(old_file, new_file), new_file);
    EXPECT_LE(size_, literal_cost(new_file.size()));
    for (uint8_t op : opcodes_) EXPECT_TRUE(family_of(op) == Family::Add) << kOpcodeInfo[op].name;
  }
}

struct CheapestCase {
  const char* what;
  uint8_t expected;
  std::vector<uint8_t> forbidden;
  Bytes (*make)(const Bytes& r);  // the new file from the random old one
};

Bytes flip(Bytes b, size_t at, size_t count) {
  for (size_t i = at; i < at + count; ++i) b[i] ^= 0xFF;
  return b;
}
Bytes without(const Bytes& b, size_t at, size_t count) {
  return concat({slice(b, 0, at), slice(b, at + count, b.size())});
}
Bytes with_inserted(const Bytes& b, size_t at, size_t count) {
  return concat({slice(b, 0, at), random_bytes(count, 99), slice(b, at, b.size())});
}

const std::vector<uint8_t> kNoMoves = {OP_SKIP_1, OP_SKIP_2,     OP_SKIP_SHORT, OP_SKIP_LONG,    OP_BACK_1,
                                       OP_BACK_2, OP_BACK_SHORT, OP_BACK_LONG,  OP_SEEK_FORWARD, OP_SEEK_BACK};
const std::vector<uint8_t> kNoAdds = {OP_ADD_1, OP_ADD_2, OP_ADD_SHORT, OP_ADD_LONG};

const CheapestCase kCheapest[] = {
    {"a byte changed in place", OP_REPLACE_1, kNoMoves, [](const Bytes& r) { return flip(r, 1000, 1); }},
    {"two bytes changed in place", OP_REPLACE_2, kNoMoves, [](const Bytes& r) { return flip(r, 1000, 2); }},
    {"ten bytes changed in place", OP_REPLACE_SHORT, kNoMoves, [](const Bytes& r) { return flip(r, 1000, 10); }},
    {"300 bytes changed in place", OP_REPLACE_LONG, kNoMoves, [](const Bytes& r) { return flip(r, 1000, 300); }},
    {"two pairs changed two apart", OP_COPY_2, kNoAdds, [](const Bytes& r) { return flip(flip(r, 1000, 2), 1004, 2); }},
    {"a long stretch kept", OP_COPY_LONG, kNoAdds, [](const Bytes& r) { return flip(r, 1000, 1); }},
    {"a byte inserted", OP_ADD_1, kNoMoves, [](const Bytes& r) { return with_inserted(r, 1000, 1); }},
    {"two bytes inserted", OP_ADD_2, kNoMoves, [](const Bytes& r) { return with_inserted(r, 1000, 2); }},
    {"50 bytes inserted", OP_ADD_SHORT, kNoMoves, [](const Bytes& r) { return with_inserted(r, 1000, 50); }},
    {"400 bytes inserted", OP_ADD_LONG, kNoMoves, [](const Bytes& r) { return with_inserted(r, 1000, 400); }},
    {"a byte deleted", OP_SKIP_1, kNoAdds, [](const Bytes& r) { return without(r, 1000, 1); }},
    {"two bytes deleted", OP_SKIP_2, kNoAdds, [](const Bytes& r) { return without(r, 1000, 2); }},
    {"100 bytes deleted", OP_SKIP_SHORT, kNoAdds, [](const Bytes& r) { return without(r, 1000, 100); }},
    {"1000 bytes deleted", OP_SKIP_LONG, kNoAdds, [](const Bytes& r) { return without(r, 1000, 1000); }},
    {"a block repeated", OP_BACK_SHORT, kNoAdds,
     [](const Bytes& r) {
       return concat({slice(r, 0, 1000), slice(r, 900, r.size())});
     }},
    {"halves swapped", OP_BACK_LONG, kNoAdds,
     [](const Bytes& r) {
       return concat({slice(r, 2000, 4000), slice(r, 0, 2000)});
     }},
};

TEST_F(DifferTest, EachChangeTakesItsCheapestOpcode) {
  Bytes r = random_bytes(4000, 7);
  for (const CheapestCase& c : kCheapest) {
    Bytes new_file = c.make(r);
    EXPECT_EQ(round_trip(r, new_file), new_file) << c.what;
    EXPECT_TRUE(opcodes_.count(c.expected)) << c.what << ": no " << kOpcodeInfo[c.expected].name;
    for (uint8_t op : c.forbidden) EXPECT_FALSE(opcodes_.count(op)) << c.what << ": " << kOpcodeInfo[op].name;
  }
}

TEST_F(DifferTest, FarMovesUseThe32BitSeeks) {
  Bytes r = random_bytes(300000, 8);
  Bytes new_file = concat({slice(r, 200000, 201000), slice(r, 0, 1000)});
  EXPECT_EQ(round_trip(r, new_file), new_file);
  EXPECT_TRUE(opcodes_.count(OP_SEEK_FORWARD));
  EXPECT_TRUE(opcodes_.count(OP_SEEK_BACK));
  EXPECT_LT(size_, 20u);
}

// Moves past the reach of the long skips in a script.
size_t far_moves(const EditScript& script) {
  size_t n = 0;
  for (const Edit& e : script.edits()) n += e.kind() == Edit::Kind::Move && std::llabs(e.amount()) > 65794;
  return n;
}

// New bytes the old file lacks, with 12-byte strings of it from far away
// between them and a few long blocks: with bytes weighed at a quarter of
// a move, as a compressed build weighs them, a far seek for 12 bytes costs
// more than their literals, and only the long blocks are sought out.
TEST_F(DifferTest, ShortFarMatchesAreLeftAsLiteralsWhereBytesWeighLess) {
  Bytes old_file = random_bytes(1 << 20, 21), new_file;
  std::mt19937 rng(21);
  constexpr size_t kBlocks = 4;
  for (size_t i = 0; i < 200; ++i) {
    Bytes fresh = random_bytes(100 + rng() % 200, rng());
    new_file.insert(new_file.end(), fresh.begin(), fresh.end());
    size_t from = rng() % (old_file.size() - 3000), length = i % (200 / kBlocks) == 0 ? 2000 : 12;
    new_file.insert(new_file.end(), old_file.begin() + long(from), old_file.begin() + long(from + length));
  }
  const DiffWeights full = {12, 1, 16, 16}, quarter = {12, 1, 16, 4};
  EXPECT_GT(far_moves(diff(old_file, new_file, 0, full)), 100u);
  EditScript script = diff(old_file, new_file, 0, quarter);
  EXPECT_LE(far_moves(script), kBlocks);
  EXPECT_GE(copied(script), kBlocks * 1990);
  EXPECT_EQ(round_trip(old_file, new_file, 0, quarter), new_file);
}

// A shift by a byte or two keeps its bytes' full worth: a table of short
// records with a byte put in after each follows every shift, at either
// weight of a byte (weighed at a quarter, as a far move is, the shift of
// records of 10 bytes or fewer was left as REPLACE).
TEST_F(DifferTest, ShiftsByAByteAreFollowedWhateverBytesWeigh) {
  Bytes old_file = random_bytes(100000, 22);
  for (size_t record : {6, 10, 20}) {
    Bytes new_file;
    for (size_t at = 0; at + record <= old_file.size(); at += record) {
      new_file.insert(new_file.end(), old_file.begin() + long(at), old_file.begin() + long(at + record));
      new_file.push_back(uint8_t(at));
    }
    for (const DiffWeights& w : {DiffWeights{12, 1, 16, 16}, DiffWeights{12, 1, 16, 4}}) {
      EditScript script = diff(old_file, new_file, 0, w);
      EXPECT_GE(copied(script), old_file.size() * 95 / 100) << "records of " << record << ", worth " << w.worth;
      EXPECT_EQ(run_script(script, old_file, new_file), new_file) << "records of " << record << ", worth " << w.worth;
    }
  }
}

}  // namespace
}  // namespace haldrun::pack::testing
