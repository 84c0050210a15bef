#include "pack/source_choice.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <queue>
#include <thread>

#include "engine/format/payload_packer.h"
#include "engine/format/payload_writer.h"
#include "pack/differ.h"
#include "pack/edit_script.h"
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
// Files under this size are weighed several at a time (as the payload
// builder makes them); larger ones one at a time, their diffs on threads.
constexpr uint64_t kSmallFile = 1 << 18;
constexpr unsigned kThreads = 8;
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

struct Choice {
  std::optional<size_t> source;  // index in plan.old_files; none: written whole
};

class Chooser {
 public:
  Chooser(const Plan& plan, const std::string& old_dir, const std::string& new_dir, bool compress)
      : plan_(plan), old_dir_(old_dir), new_dir_(new_dir), compress_(compress), index_(rarity(plan)) {
    for (size_t i = 0; i < plan.old_files.size(); ++i) {
      index_.add(uint32_t(i), read_whole_file(old_dir + "/" + plan.old_files[i].relative));
      by_path_[plan.old_files[i].relative] = i;
    }
    index_.seal();
    for (const FileBlock& b : plan.blocks)
      if (b.update) updated_.insert(b.relative);
  }

  Choice choose(const FileBlock& b, unsigned threads) const {
    std::optional<size_t> own;
    if (b.reads_old()) own = by_path_.at(b.relative);
    std::vector<uint8_t> new_bytes = read_whole_file(new_dir_ + "/" + b.relative);
    std::vector<size_t> tried = to_try(new_bytes, own);
    if (tried.empty()) return {own};
    std::optional<std::vector<uint8_t>> own_bytes;
    if (own) own_bytes = old_bytes(*own);
    const std::vector<uint8_t>* own_source = own ? &*own_bytes : nullptr;
    size_t own_price = edits_price(own_source, new_bytes, false, threads);
    std::optional<size_t> best;
    size_t best_price = own_price;
    std::vector<uint8_t> best_bytes;
    for (size_t candidate : tried) {
      std::vector<uint8_t> bytes = old_bytes(candidate);
      size_t price = edits_price(&bytes, new_bytes, false, threads) + commands_price(candidate);
      if (price < best_price) best = candidate, best_price = price, best_bytes = std::move(bytes);
    }
    if (!best || !beats(best_price, own_price, kMargin)) return {own};
    if (!compress_) return {best};
    // Packed, the literals of a file written whole pack against those of
    // the files before it, which a price taken on its own does not see, so
    // another source must save clearly packed too.
    size_t packed = edits_price(&best_bytes, new_bytes, true, threads) + commands_price(*best);
    return {beats(packed, edits_price(own_source, new_bytes, true, threads), kMargin) ? best : own};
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

  // The old files (other than its own) that the new file resembles enough.
  std::vector<size_t> to_try(const std::vector<uint8_t>& new_bytes, std::optional<size_t> own) const {
    ResemblanceIndex::Found found = index_.resembling(new_bytes);
    uint64_t least = kLeastScore;
    for (const auto& [file, score] : found.files)
      if (own && file == *own) least = std::max(least, score / 2);
    std::vector<size_t> tried;
    for (const auto& [file, score] : found.files) {
      if (tried.size() == kTried || score < least) break;
      if (!own || file != *own) tried.push_back(file);
    }
    return tried;
  }

  // What reading another old file adds: its OP_OPEN_SOURCE and
  // OP_CLOSE_SOURCE, and the check of a file no block updates.
  size_t commands_price(size_t file) const {
    const OldTreeFile& f = plan_.old_files[file];
    size_t price = 2 + f.name.size() + 1;
    if (!updated_.count(f.relative)) price += 1 + f.name.size() + 1 + 16;
    return price;
  }

  const Plan& plan_;
  const std::string& old_dir_;
  const std::string& new_dir_;
  bool compress_;
  ResemblanceIndex index_;
  std::map<std::string, size_t> by_path_;
  std::set<std::string> updated_;
};

std::vector<Choice> choose_all(const Plan& plan, const Chooser& chooser) {
  std::vector<Choice> choices(plan.blocks.size());
  auto large = [&](size_t i) { return std::max(plan.blocks[i].old_size, plan.blocks[i].new_size) >= kSmallFile; };
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> failures(kThreads);
  run_side_by_side(std::min(std::max(1u, std::thread::hardware_concurrency()), kThreads), [&](size_t worker) {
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
    if (!b.reads_other()) continue;
    auto it = replacing.find(b.source);
    if (it == replacing.end()) continue;
    if (reaches(before, it->second, i)) {
      b.source = b.reads_old() ? b.relative : "";
      continue;
    }
    before[i].push_back(it->second);
    ++waits[it->second];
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
  std::vector<Choice> choices = choose_all(plan, chooser);
  for (size_t i = 0; i < plan.blocks.size(); ++i)
    plan.blocks[i].source = choices[i].source ? plan.old_files[*choices[i].source].relative : "";
  order_blocks(plan);
}

}  // namespace haldrun::pack
