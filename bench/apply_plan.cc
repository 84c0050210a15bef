/*
 * Makes a synthetic payload, with its files before and after, from a seed and a scale divisor. The
 * created files' ADDs are counted first, so split_budget can take them off the opcode table and
 * share the rest among the updated files. walk_edits turns each share into edit commands and new
 * bytes, which are then written out as one sequence: checks, updates, created files. One Random
 * runs through all of it, so moving a draw changes the payload a seed gives.
 */
#include "bench/apply_plan.h"

#include <algorithm>
#include <cmath>

#include "bench/edit_walk.h"

namespace bench {

using namespace haldrun;

// Row order fixes the order of the random draws. The typical count of a seek row is not read; its
// min_count decides which sources are long enough for it.
const std::vector<OpcodeUse> kShippedMix = {
    {OP_ADD_1, 577, 1, 1, 1},
    {OP_ADD_2, 450, 2, 2, 2},
    {OP_ADD_SHORT, 6700, 3, 258, 12},
    {OP_ADD_LONG, 506, 259, 65536, 800},
    {OP_COPY_1, 2583, 1, 1, 1},
    {OP_COPY_2, 1926, 2, 2, 2},
    {OP_COPY_SHORT, 44956, 3, 258, 18},
    {OP_COPY_LONG, 190, 259, 65535, 3000},
    {OP_SKIP_1, 92, 1, 1, 1},
    {OP_SKIP_2, 63, 2, 2, 2},
    {OP_SKIP_SHORT, 815, 3, 256, 40},
    {OP_SKIP_LONG, 3453, 259, 65470, 8000},
    {OP_BACK_1, 14, 1, 1, 1},
    {OP_BACK_2, 3, 2, 2, 2},
    {OP_BACK_SHORT, 847, 3, 251, 40},
    {OP_BACK_LONG, 3608, 259, 65525, 8000},
    {OP_REPLACE_1, 10730, 1, 1, 1},
    {OP_REPLACE_2, 5706, 2, 2, 2},
    {OP_REPLACE_SHORT, 21105, 3, 258, 8},
    {OP_REPLACE_LONG, 530, 259, 15358, 700},
    {OP_SEEK_FORWARD, 5178, 65547, 1384927, 0},
    {OP_SEEK_BACK, 5477, 65541, 1409023, 0},
};

namespace {

struct UpdatedEntry {
  const char* name;
  // Names repeat: AVELIN.$$$ serves both the EXE and the CFG. A target must therefore be installed
  // before the next one with its name is opened.
  const char* temp;
  uint32_t old_size;
};
// The largest is the main program; its new size is kLargestUpdated.
const UpdatedEntry kUpdated[] = {{"AVELIN.EXE", "AVELIN.$$$", 1621000},
                                 {"DATA\\GRAPH.RES", "GRAPH.$$$", 520000},
                                 {"DATA\\NIVEAUX.RES", "NIVEAUX.$$$", 290000},
                                 {"AVELIN.CFG", "AVELIN.$$$", 64000}};

struct CreatedEntry {
  const char* name;
  const char* temp;
  uint32_t size;
};
const CreatedEntry kCreated[] = {
    {"DATA\\HALDRUN.RES", "HALDRUN.$$$", kLargestCreated},  {"DATA\\HALDRUN.PAL", "HALDRUN.$$$", 768},
    {"HALDRUN\\LISEZMOI.TXT", "LISEZMOI.$$$", 2403},        {"HALDRUN\\SCENARIO.TXT", "SCENARIO.$$$", 9974},
    {"HALDRUN\\HALDRUN.CFG", "HALDRUN.$$$", 606},           {"HALDRUN\\CARTES\\CARTE01.MAP", "CARTE01.$$$", 28166},
    {"HALDRUN\\CARTES\\CARTE02.MAP", "CARTE02.$$$", 27629}, {"HALDRUN\\CARTES\\CARTE03.MAP", "CARTE03.$$$", 28685},
    {"HALDRUN\\CARTES\\CARTE04.MAP", "CARTE04.$$$", 27160}, {"HALDRUN\\CARTES\\CARTE05.MAP", "CARTE05.$$$", 28208},
    {"HALDRUN\\CARTES\\CARTE06.MAP", "CARTE06.$$$", 27098}, {"HALDRUN\\SONS\\THEME.VOC", "THEME.$$$", 75000},
    {"HALDRUN\\SONS\\COMBAT.VOC", "COMBAT.$$$", 60000},     {"HALDRUN\\SONS\\VENT.VOC", "VENT.$$$", 30000},
};
constexpr size_t kUpdatedCount = std::size(kUpdated);

// A count in [lo, hi] whose mean is near `mean`: lo + (hi - lo) * u^k.
uint32_t draw_count(avelin::Random& rng, uint32_t lo, uint32_t hi, uint32_t mean) {
  // A single-valued range takes no random number, so the One and Two classes leave the generator
  // untouched.
  if (hi <= lo) return lo;
  mean = std::clamp(mean, lo + 1, lo + (hi - lo) / 2);
  // The mean of u^k is 1 / (k + 1), which gives this k. For 3 to 258 with mean 12 it is 255 / 9 -
  // 1, about 27.3, so the counts bunch near 3.
  double k = double(hi - lo) / double(mean - lo) - 1.0;
  // The factor hi - lo + 1 lets hi itself come up; the 1e-9 stops a unit of exactly 1 from giving
  // hi + 1, as 256 - 1e-9 truncates to 255.
  return lo + uint32_t(double(hi - lo + 1) * std::pow(rng.unit(), k) - 1e-9);
}

// The ADD commands that write a created file: 64 KiB pieces, then the rest.
void count_created_adds(uint32_t size, std::array<int64_t, 4>& adds) {
  // Must split sizes as write_created does: 14301836 bytes are 218 full pieces and a rest of
  // 14988, so 219 Long ADDs.
  adds[3] += size / kCreateChunk;
  if (uint32_t rest = size % kCreateChunk) adds[size_t(*length_class_for(rest))] += 1;
}

// Splits the mix's edit uses between the updated files by their size; the
// 32-bit seeks only go where the source is long enough for them.
std::array<EditBudget, kUpdatedCount> split_budget(avelin::Random& rng, uint32_t scale,
                                                   const std::array<int64_t, 4>& created_adds) {
  std::array<EditBudget, kUpdatedCount> budgets;
  for (const OpcodeUse& use : kShippedMix) {
    size_t index = use.opcode - kFirstEditOpcode;
    int64_t uses = int64_t(use.uses / scale);
    // The mix counts the created files' ADDs too, and write_created emits those itself, so they
    // come off here.
    if (use.opcode < OP_SEEK_FORWARD && family_of(use.opcode) == Family::Add)
      uses = std::max<int64_t>(0, uses - created_adds[size_t(class_of(use.opcode))]);
    bool seek = use.opcode >= OP_SEEK_FORWARD;
    double total_weight = 0;
    for (const UpdatedEntry& f : kUpdated)
      if (!seek || f.old_size / scale > 4 * (use.min_count / scale)) total_weight += f.old_size;
    int64_t given = 0;
    for (size_t f = kUpdatedCount; f-- > 0;) {  // the largest file takes the rounding
      uint32_t size = kUpdated[f].old_size / scale;
      bool eligible = !seek || size > 4 * (use.min_count / scale);
      // Index 0 comes last, when given is complete. Of 5178 forward seeks at scale 1, the
      // 64000-byte file gets none (it is under 4 * 65547), the next two get 617 and 1107, and the
      // main program the remaining 3454.
      int64_t n = !eligible ? 0 : f == 0 ? uses - given : int64_t(double(uses) * kUpdated[f].old_size / total_weight);
      given += n;
      uint32_t hi = use.max_count;
      // Holds a Long count to a quarter of the source, 16000 for the 64000-byte file, so it fits
      // once the walk has recentred; the class minimum still wins.
      if (class_of(use.opcode) == LengthClass::Long) hi = std::max(use.min_count, std::min(hi, size / 4));
      for (int64_t k = 0; k < n; ++k)
        budgets[f].counts[index].push_back(seek ? 0 : draw_count(rng, use.min_count, hi, use.typical_count));
    }
  }
  for (EditBudget& b : budgets) {
    // Scaled like the files: scale 100 gives 655 to 14090. The floors keep the range from reaching
    // zero or turning over.
    b.seek_min = std::max<uint32_t>(1, 65541 / scale);
    b.seek_max = std::max<uint32_t>(b.seek_min, 1409023 / scale);
  }
  return budgets;
}

Bytes random_bytes(avelin::Random& rng, size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = rng.next();
    for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = uint8_t(v >> (8 * k));
  }
  return out;
}

FileStamp stamp(const Bytes& bytes) { return {uint32_t(bytes.size()), crc_extend(0, bytes.data(), bytes.size())}; }

// The two streams are consumed in step, so a block's data and commands must both go in before
// anything else is written.
void append_block(PayloadWriter& to, const PayloadWriter& block) {
  to.raw_data(block.data());
  for (uint8_t op : block.commands()) to.raw_opcode(op);
}

void write_created(PayloadWriter& w, const CreatedEntry& entry, const Bytes& bytes) {
  w.message(std::string("creating ") + entry.name + " ... ");
  w.open_target(entry.temp, uint32_t(bytes.size()));
  std::span<const uint8_t> rest(bytes);
  // An exact multiple goes out as full pieces with no rest; 75000 bytes become 65536 and 9464.
  while (rest.size() >= kCreateChunk) {
    w.edit(Family::Add, LengthClass::Long, kCreateChunk, rest.first(kCreateChunk));
    rest = rest.subspan(kCreateChunk);
  }
  if (!rest.empty()) w.edit(Family::Add, *length_class_for(uint32_t(rest.size())), uint32_t(rest.size()), rest);
  w.close_target(stamp(bytes));
  w.install(entry.temp, entry.name);
}

}  // namespace

BenchPayload make_bench_payload(uint64_t seed, uint32_t scale) {
  avelin::Random rng(seed);
  BenchPayload out;
  std::array<int64_t, 4> created_adds{};
  // Needs the same floor of 1 byte as the created bytes below, or the ADDs taken off the mix would
  // not match those written.
  for (const CreatedEntry& c : kCreated) count_created_adds(std::max<uint32_t>(1, c.size / scale), created_adds);
  std::array<EditBudget, kUpdatedCount> budgets = split_budget(rng, scale, created_adds);

  std::vector<WalkResult> walks;
  for (size_t f = 0; f < kUpdatedCount; ++f) {
    Bytes old_bytes = random_bytes(rng, kUpdated[f].old_size / scale);
    std::optional<size_t> exact;
    if (f == 0) exact = kLargestUpdated / scale;
    walks.push_back(walk_edits(old_bytes, budgets[f], rng, exact));
    out.extra_commands += walks.back().extra_commands;
    out.files.push_back({kUpdated[f].name, std::move(old_bytes), walks.back().new_bytes});
  }
  // The empty old bytes are what created() tests. These entries follow the updates, so created
  // file c is files[kUpdatedCount + c].
  for (const CreatedEntry& c : kCreated)
    out.files.push_back({c.name, {}, random_bytes(rng, std::max<uint32_t>(1, c.size / scale))});

  PayloadWriter& w = out.writer;
  w.message("HALDRUN for AVELIN: installing the add-on\n\n");
  w.find_source("couldn't find files to patch", {kUpdated[0].name, kUpdated[1].name, kUpdated[2].name});
  for (size_t f = 0; f < kUpdatedCount; ++f)
    w.check_source(kUpdated[f].name, stamp(out.files[f].old_bytes), stamp(out.files[f].new_bytes));
  w.need_space(std::max<uint32_t>(1, kLargestCreated / scale));
  for (size_t f = 0; f < kUpdatedCount; ++f) {
    w.open_target(kUpdated[f].temp, uint32_t(out.files[f].new_bytes.size()));
    w.open_source(kUpdated[f].name);
    append_block(w, walks[f].edits);
    w.close_source();
    w.close_target(stamp(out.files[f].new_bytes));
    w.install(kUpdated[f].temp, kUpdated[f].name);
  }
  for (size_t c = 0; c < std::size(kCreated); ++c)
    write_created(w, kCreated[c], out.files[kUpdatedCount + c].new_bytes);
  w.end();
  return out;
}

}  // namespace bench
