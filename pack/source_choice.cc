#include "pack/source_choice.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <thread>

#include "engine/format/payload_packer.h"
#include "engine/format/payload_writer.h"
#include "pack/differ.h"
#include "pack/edit_script.h"
#include "pack/file_stamp.h"
#include "pack/joined_sources.h"
#include "pack/resemblance.h"
#include "pack/side_by_side.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

namespace {

// Old files tried against each new file besides its own old version.
constexpr size_t kTried = 2;
// A file is tried only when it holds this many of the new file's samples
// (as their score), and at least half of what its own old version holds.
constexpr uint64_t kLeastScore = 4 * ResemblanceIndex::kUnshared;
// Packed, a new file larger than this is weighed by slices of it, each
// packed on its own: the packing of the whole, once per old file tried,
// would cost more than the build.
constexpr size_t kWeighedWhole = 1 << 20;
constexpr size_t kSlice = 256 << 10;
constexpr size_t kSlices = 4;
// In tenths: what another source must cost at most, against the block's
// own (or against writing the file whole). Rebuilt through many copies, a
// file takes longer to apply than written whole, and a saving of a few per
// cent is not worth that: on the demo, HALDRUN.RES from NIVEAUX.RES saves
// 2.4 % of its plain bytes, and the run took 30 % longer.
constexpr size_t kMargin = 8;

// The bytes rebuilding piece from old (written whole when old is null)
// takes in the payload, or packed.
size_t piece_price(const std::vector<uint8_t>* old, std::span<const uint8_t> piece, bool packed, unsigned threads) {
  EditScript script;
  if (old) script = diff(*old, piece, threads);
  else script.add(piece.size());
  if (!packed) return script.encoded_size();
  PayloadWriter edits;
  script.write_to(edits, piece);
  return packed_size(edits.data(), edits.commands());
}

size_t edits_price(const std::vector<uint8_t>* old, const std::vector<uint8_t>& new_bytes, bool packed,
                   unsigned threads) {
  std::span<const uint8_t> whole(new_bytes);
  if (!packed || whole.size() <= kWeighedWhole) return piece_price(old, whole, packed, threads);
  size_t price = 0;
  for (size_t i = 0; i < kSlices; ++i) {
    size_t start = (whole.size() - kSlice) / (kSlices - 1) * i;
    price += piece_price(old, whole.subspan(start, kSlice), packed, threads);
  }
  return price;
}

// Whether price beats what it is set against by the margin, in tenths.
bool beats(size_t price, size_t against, size_t tenths) { return price * 10 < against * tenths; }

// The old files a block is built from, by their index in plan.old_files,
// in the order they are joined; none: written whole.
using Files = std::vector<size_t>;

class Chooser {
 public:
  Chooser(const Plan& plan, const std::string& old_dir, const std::string& new_dir, bool compress)
      : plan_(plan), old_dir_(old_dir), new_dir_(new_dir), compress_(compress), index_(rarity(plan)) {
    std::set<std::pair<uint32_t, uint32_t>> indexed;  // stamps
    for (size_t i = 0; i < plan.old_files.size(); ++i) {
      std::vector<uint8_t> bytes = read_whole_file(old_dir + "/" + plan.old_files[i].relative);
      contents_.push_back(stamp_of(bytes));
      // Copies of one file are one file to the index: their samples would
      // seem shared, and say nothing.
      if (indexed.insert({contents_.back().length, contents_.back().crc}).second) index_.add(uint32_t(i), bytes);
      by_path_[plan.old_files[i].relative] = i;
    }
    index_.seal();
    for (const FileBlock& b : plan.blocks)
      if (b.update) updated_.insert(b.relative);
  }

  // Its own old version (or the file written whole), each old file tried,
  // and the two cheapest of those joined, priced plain; another way than
  // its own is taken only by the margin.
  Files choose(const FileBlock& b, unsigned threads) const {
    Files own;
    if (b.reads_old()) own = {by_path_.at(b.relative)};
    std::vector<uint8_t> new_bytes = read_whole_file(new_dir_ + "/" + b.relative);
    std::vector<size_t> tried = to_try(new_bytes, own);
    if (tried.empty()) return own;
    size_t own_price = price(own, own, new_bytes, false, threads);
    std::vector<std::pair<size_t, Files>> singles;  // price, files
    if (!own.empty()) singles.push_back({own_price, own});
    for (size_t candidate : tried) singles.push_back({price({candidate}, own, new_bytes, false, threads), {candidate}});
    std::stable_sort(singles.begin(), singles.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    auto [best_price, best] = singles[0];
    if (singles.size() >= 2) {
      Files joined = {singles[0].second[0], singles[1].second[0]};
      size_t joined_price = price(joined, own, new_bytes, false, threads);
      if (beats(joined_price, best_price, kMargin)) best_price = joined_price, best = joined;
    }
    if (best == own || !beats(best_price, own_price, kMargin)) return own;
    if (!compress_) return best;
    // Packed, the literals of a file written whole pack against those of
    // the files before it, which a price taken on its own does not see, so
    // another way must save clearly packed too.
    return beats(price(best, own, new_bytes, true, threads), price(own, own, new_bytes, true, threads), kMargin) ? best
                                                                                                                 : own;
  }

 private:
  static int rarity(const Plan& plan) {
    uint64_t total = 0;
    for (const OldTreeFile& f : plan.old_files) total += f.size;
    return ResemblanceIndex::rarity_for(total);
  }

  std::vector<uint8_t> old_bytes(size_t file) const {
    return read_whole_file(old_dir_ + "/" + plan_.old_files[file].relative);
  }

  // The old files (other than its own, and other than copies of it) that
  // the new file resembles enough.
  std::vector<size_t> to_try(const std::vector<uint8_t>& new_bytes, const Files& own) const {
    ResemblanceIndex::Found found = index_.resembling(new_bytes);
    auto is_own = [&](size_t file) { return !own.empty() && contents_[file] == contents_[own[0]]; };
    uint64_t least = kLeastScore;
    for (const auto& [file, score] : found.files)
      if (is_own(file)) least = std::max(least, score / 2);
    std::vector<size_t> tried;
    for (const auto& [file, score] : found.files) {
      if (tried.size() == kTried || score < least) break;
      if (!is_own(file)) tried.push_back(file);
    }
    return tried;
  }

  // What reading another old file adds: its OP_OPEN_SOURCE and
  // OP_CLOSE_SOURCE (each time it is opened), and the check of a file no
  // block updates.
  size_t commands_price(size_t file, size_t openings) const {
    const OldTreeFile& f = plan_.old_files[file];
    size_t price = openings * (2 + f.name.size() + 1);
    if (!updated_.count(f.relative)) price += 1 + f.name.size() + 1 + 16;
    return price;
  }

  // The bytes of the new file's edits from files joined, with what opening
  // them costs (the block's own file, opened anyway, costs nothing).
  size_t price(const Files& files, const Files& own, const std::vector<uint8_t>& new_bytes, bool packed,
               unsigned threads) const {
    if (files.empty()) return edits_price(nullptr, new_bytes, packed, threads);
    std::vector<uint8_t> joined;
    std::vector<uint64_t> sizes;
    for (size_t f : files) {
      std::vector<uint8_t> bytes = old_bytes(f);
      sizes.push_back(bytes.size());
      joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    std::optional<EditScript> script;
    if (!packed || files.size() > 1) script = diff(joined, new_bytes, threads);
    std::vector<size_t> openings(files.size(), 1);
    if (files.size() > 1) {
      std::fill(openings.begin(), openings.end(), 0);
      for (const SourceStretch& s : split_by_source(*script, sizes)) ++openings[s.source];
    }
    size_t price = packed ? edits_price(&joined, new_bytes, true, threads) : script->encoded_size();
    for (size_t i = 0; i < files.size(); ++i)
      if (files != own) price += commands_price(files[i], openings[i]);
    return price;
  }

  const Plan& plan_;
  const std::string& old_dir_;
  const std::string& new_dir_;
  bool compress_;
  ResemblanceIndex index_;
  std::map<std::string, size_t> by_path_;
  std::vector<FileStamp> contents_;  // of each old file, to know copies of one file apart
  std::set<std::string> updated_;
};

std::vector<Files> choose_all(const Plan& plan, const Chooser& chooser) {
  std::vector<Files> choices(plan.blocks.size());
  auto large = [&](size_t i) { return !is_small(plan.blocks[i]); };
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> failures(kBlockThreads);
  run_side_by_side(block_threads(), [&](size_t worker) {
    try {
      for (size_t i; (i = next++) < plan.blocks.size();)
        if (!large(i)) choices[i] = chooser.choose(plan.blocks[i], 1);
    } catch (...) {
      failures[worker] = std::current_exception();
      next = plan.blocks.size();
    }
  });
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
  for (size_t i = 0; i < plan.blocks.size(); ++i)
    if (large(i)) choices[i] = chooser.choose(plan.blocks[i], 0);
  return choices;
}

// Whether to can be reached from from along the orders "before".
bool reaches(const std::vector<std::vector<size_t>>& before, size_t from, size_t to) {
  std::vector<bool> seen(before.size());
  std::vector<size_t> stack{from};
  while (!stack.empty()) {
    size_t at = stack.back();
    stack.pop_back();
    if (at == to) return true;
    if (seen[at]) continue;
    seen[at] = true;
    for (size_t next : before[at]) stack.push_back(next);
  }
  return false;
}

// A block reading an old file that another block replaces runs first; a
// source that would close a ring of such orders is given up for the
// block's own old version. Otherwise the blocks keep their order.
void order_blocks(Plan& plan) {
  std::map<std::string, size_t> replacing;
  for (size_t i = 0; i < plan.blocks.size(); ++i)
    if (plan.blocks[i].update) replacing[plan.blocks[i].relative] = i;
  std::vector<std::vector<size_t>> before(plan.blocks.size());
  std::vector<size_t> waits(plan.blocks.size());
  for (size_t i = 0; i < plan.blocks.size(); ++i) {
    FileBlock& b = plan.blocks[i];
    std::vector<size_t> replaced_later;
    for (const std::string& source : b.sources) {
      auto it = replacing.find(source);
      if (source != b.relative && it != replacing.end()) replaced_later.push_back(it->second);
    }
    if (std::any_of(replaced_later.begin(), replaced_later.end(), [&](size_t j) { return reaches(before, j, i); })) {
      b.sources.clear();
      if (b.reads_old()) b.sources.push_back(b.relative);
      continue;
    }
    for (size_t j : replaced_later) {
      before[i].push_back(j);
      ++waits[j];
    }
  }
  std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> ready;
  for (size_t i = 0; i < plan.blocks.size(); ++i)
    if (waits[i] == 0) ready.push(i);
  std::vector<FileBlock> ordered;
  while (!ready.empty()) {
    size_t i = ready.top();
    ready.pop();
    ordered.push_back(std::move(plan.blocks[i]));
    for (size_t next : before[i])
      if (--waits[next] == 0) ready.push(next);
  }
  plan.blocks = std::move(ordered);
  count_new_directories(plan);
}

}  // namespace

void choose_sources(Plan& plan, const std::string& old_dir, const std::string& new_dir, bool compress) {
  // With one old file, only a block that does not read it may gain one.
  bool could_gain = std::any_of(plan.blocks.begin(), plan.blocks.end(),
                                [&](const FileBlock& b) { return !b.reads_old() || plan.old_files.size() > 1; });
  if (plan.old_files.empty() || !could_gain) return;
  Chooser chooser(plan, old_dir, new_dir, compress);
  std::vector<Files> choices = choose_all(plan, chooser);
  for (size_t i = 0; i < plan.blocks.size(); ++i) {
    plan.blocks[i].sources.clear();
    for (size_t f : choices[i]) plan.blocks[i].sources.push_back(plan.old_files[f].relative);
  }
  order_blocks(plan);
}

}  // namespace haldrun::pack
