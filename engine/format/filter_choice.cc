#include "engine/format/filter_choice.h"

#include <algorithm>
#include <stdexcept>

#include "engine/format/format.h"
#include "engine/format/literal_filter.h"
#include "engine/format/operand_walk.h"
#include "host/thread.h"

namespace haldrun {

namespace {

// Each target's ADD literals, and whether it was written by ADD alone.
struct Target {
  std::vector<uint8_t> literals;
  bool adds_only = true;
};

class TargetWalk {
 public:
  explicit TargetWalk(std::span<const uint8_t> data) : data_(data) {}
  void command(uint8_t op) {
    if (op == OP_OPEN_TARGET) targets_.emplace_back();
    else if (!targets_.empty() && (op == OP_OPEN_SOURCE || op == OP_SEEK_FORWARD || op == OP_SEEK_BACK ||
                                   (is_family_opcode(op) && family_of(op) != Family::Add)))
      targets_.back().adds_only = false;
    op_ = op;
  }
  uint32_t fixed(size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value << 8 | next();
    return value;
  }
  void seek() { fixed(4); }
  void string() {
    while (next() != 0) {}
  }
  void literals(uint32_t count) {
    if (data_.size() - at_ < count) past_end();
    if (!targets_.empty() && is_family_opcode(op_) && family_of(op_) == Family::Add)
      targets_.back().literals.insert(targets_.back().literals.end(), data_.begin() + long(at_),
                                      data_.begin() + long(at_ + count));
    at_ += count;
  }
  std::vector<Target>& targets() { return targets_; }

 private:
  uint8_t next() {
    if (at_ == data_.size()) past_end();
    return data_[at_++];
  }
  [[noreturn]] static void past_end() { throw std::runtime_error("the payload's commands read past its data stream"); }

  std::span<const uint8_t> data_;
  size_t at_ = 0;
  uint8_t op_ = OP_END;
  std::vector<Target> targets_;
};

// Literals of a target this long are first weighed on kFilterSamples
// stretches of kFilterSample bytes spread over them, and a filter that
// packs those smaller or larger by kFilterSampleMargin hundredths is taken
// or left on that alone: the demo's HALDRUN.RES (13.6 MiB, a fifth
// smaller filtered) is chosen so as by the whole, whose weighing cost a
// second of the build's processor time.
constexpr size_t kFilterSampled = 4 << 20;
constexpr size_t kFilterSamples = 8;
constexpr size_t kFilterSample = 128 << 10;
constexpr size_t kFilterSampleMargin = 10;

// The literals' stretches that are weighed in place of them all.
std::vector<uint8_t> sampled(std::span<const uint8_t> literals) {
  std::vector<uint8_t> sample;
  for (size_t i = 0; i < kFilterSamples; ++i) {
    auto at = literals.begin() + long((literals.size() - kFilterSample) / (kFilterSamples - 1) * i);
    sample.insert(sample.end(), at, at + long(kFilterSample));
  }
  return sample;
}

struct Weighed {
  size_t as_differences = 0, as_bytes = 0;
};

// Through the threads' one owner: a compressor's failure on the other
// thread comes back here, and a thread that cannot start runs here.
Weighed weighed(std::span<const uint8_t> coded, std::span<const uint8_t> bytes, const PackedCost& cost) {
  Weighed w;
  host::run_side_by_side(2, [&](size_t i) {
    if (i == 0) w.as_differences = cost(coded);
    else w.as_bytes = cost(bytes);
  });
  return w;
}

// The stride that packs the target's literals smallest: only 1 is tried.
// On the demo's generated resources 2 and 4 pack larger than 1 (HALDRUN.RES
// under zstd -19: 7.18 MB by 1, 7.79 by 2, 8.80 by 4, 8.44 unfiltered).
uint8_t best_filter(const Target& t, const PackedCost& cost) {
  if (!t.adds_only || t.literals.size() < kFilterMeasuredFrom) return kNoFilter;
  std::vector<uint8_t> coded = t.literals;
  LiteralFilter filter;
  filter.start(1);
  filter.code(coded.data(), coded.size());
  if (t.literals.size() >= kFilterSampled) {
    Weighed w = weighed(sampled(coded), sampled(t.literals), cost);
    if (clearly_below(w.as_differences, w.as_bytes, kFilterSampleMargin)) return 1;
    if (clearly_below(w.as_bytes, w.as_differences, kFilterSampleMargin)) return kNoFilter;
  }
  Weighed w = weighed(coded, t.literals, cost);
  return w.as_differences < w.as_bytes ? 1 : kNoFilter;
}

}  // namespace

std::vector<uint8_t> chosen_filters(std::span<const uint8_t> data, std::span<const uint8_t> commands,
                                    const PackedCost& cost) {
  TargetWalk walk(data);
  for (uint8_t op : commands) {
    if (op == OP_END || op >= kOpcodeCount) break;
    walk.command(op);
    walk_operands(op, walk);
  }
  std::vector<uint8_t> filters;
  for (const Target& t : walk.targets()) filters.push_back(best_filter(t, cost));
  if (std::all_of(filters.begin(), filters.end(), [](uint8_t f) { return f == kNoFilter; })) filters.clear();
  return filters;
}

}  // namespace haldrun
