// bench-literal-coding: what other codings of a payload's literals would
// pack to, measured before any is built in. For each way, the literals
// part as the compressed payload packs it whole (one frame, window
// kLiteralWindowLog, at LEVEL, 18 unless given):
//   bytes        the REPLACE literals as the new bytes
//   differences  byte-wise new - old, as the subtracting codecs have them
//   xored        byte-wise new ^ old, as the xoring codecs have them
//   carried      each REPLACE's bytes read as one little-endian number,
//                new - old with the borrow carried from byte to byte (a
//                fully replaced rel32 of moved code: the 4 bytes of -delta)
//   carried-reset  as carried, the borrow dropped after an unchanged byte
//   bytes+branches         bytes, every literal through the branch filter
//                          (branch_filter.h) at its offset in its target
//   carried+branches       carried, the ADD literals through the filter
// Usage: bench-literal-coding PLAIN OLD_DIR [LEVEL]
// PLAIN is a bare plain payload: haldrun-pack build without --compress, or
// bench-plain-payload of a compressed one (the edits it chose).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/branch_filter.h"
#include "engine/format/envelope.h"
#include "engine/format/interleave.h"
#include "engine/format/operand_model.h"
#include "engine/format/operand_walk.h"
#include "engine/format/payload_packer.h"
#include "engine/format/replace_difference.h"
#include "pack/whole_file.h"

namespace {

using haldrun::Family;

// A literal run of the data stream: where it is, whose it is, and where
// it lands in its target.
struct LiteralRun {
  size_t at, count;
  Family family;
  uint64_t target_offset;
};

// The operand walk's takes, for the literal runs and the counts only.
class RunWalk {
 public:
  explicit RunWalk(std::span<const uint8_t> data) : data_(data) {}
  void command(uint8_t op) {
    uint32_t count = haldrun::walk_operands(op, *this);
    if (op == haldrun::OP_OPEN_TARGET) target_ = 0;
    if (!haldrun::writes_target(op)) return;
    Family f = haldrun::family_of(op);
    if (f == Family::Add || f == Family::Replace) runs_.push_back({literals_at_, count, f, target_});
    target_ += count;
  }
  const std::vector<LiteralRun>& runs() const { return runs_; }

  uint32_t fixed(size_t n) {
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) value = value << 8 | byte();
    return value;
  }
  void seek() { fixed(4); }
  void string() {
    while (byte() != 0) {}
  }
  void literals(uint32_t count) {
    literals_at_ = at_;
    at_ += count;
  }

 private:
  uint8_t byte() {
    if (at_ >= data_.size()) throw std::runtime_error("the payload's commands read past its data stream");
    return data_[at_++];
  }
  std::span<const uint8_t> data_;
  size_t at_ = 0, literals_at_ = 0;
  uint64_t target_ = 0;
  std::vector<LiteralRun> runs_;
};

// A REPLACE's byte-wise differences, in place, to differences with the
// borrow carried; new_bytes are the run's new bytes.
void carry(uint8_t* differences, const uint8_t* new_bytes, size_t count, bool reset_where_unchanged) {
  int borrow = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t old = uint8_t(new_bytes[i] - differences[i]);
    differences[i] = uint8_t(new_bytes[i] - old - borrow);
    borrow = int(new_bytes[i]) - int(old) - borrow < 0;
    if (reset_where_unchanged && new_bytes[i] == old) borrow = 0;
  }
}

struct Payload {
  std::vector<uint8_t> plain, differences, xored;
  haldrun::Trailer trailer;
  std::vector<LiteralRun> runs;
};

size_t packed_literals(const Payload& p, const std::vector<uint8_t>& data, int level) {
  std::span<const uint8_t> commands(p.plain.data() + p.trailer.datalen, p.trailer.cmdlen);
  haldrun::SplitData parts = haldrun::split_data({data.data(), p.trailer.datalen}, commands);
  return haldrun::packed_frame(parts.literals, haldrun::kLiteralWindowLog, level, 4).size();
}

std::vector<uint8_t> carried(const Payload& p, bool reset_where_unchanged) {
  std::vector<uint8_t> data = p.differences;
  for (const LiteralRun& r : p.runs)
    if (r.family == Family::Replace) carry(&data[r.at], &p.plain[r.at], r.count, reset_where_unchanged);
  return data;
}

std::vector<uint8_t> branches_filtered(std::vector<uint8_t> data, const Payload& p, bool replaces_too) {
  for (const LiteralRun& r : p.runs)
    if (r.family == Family::Add || replaces_too) bench::filter_branches(&data[r.at], r.count, r.target_offset);
  return data;
}

Payload read_payload(const char* path, const std::string& old_dir) {
  Payload p;
  p.plain = haldrun::pack::read_whole_file(path);
  if (p.plain.size() < haldrun::kTrailerSize) throw std::runtime_error("not a bare plain payload");
  p.trailer = haldrun::decode_trailer(p.plain.data() + p.plain.size() - haldrun::kTrailerSize);
  std::map<std::string, std::vector<uint8_t>> held;
  auto old_file = [&](const std::string& name) {
    std::string file = old_dir + "/" + name;
    std::replace(file.begin(), file.end(), '\\', '/');
    if (!held.count(file)) held[file] = haldrun::pack::read_whole_file(file);
    return std::span<const uint8_t>(held[file]);
  };
  p.differences = haldrun::with_replace_differences(p.plain, old_file).bytes;
  p.xored = haldrun::with_replace_differences(p.plain, old_file, haldrun::DifferenceKind::Xored).bytes;
  RunWalk walk({p.plain.data(), p.trailer.datalen});
  for (uint8_t op : std::span<const uint8_t>(p.plain.data() + p.trailer.datalen, p.trailer.cmdlen)) {
    if (op == haldrun::OP_END || op >= haldrun::kOpcodeCount) break;
    walk.command(op);
  }
  p.runs = walk.runs();
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: bench-literal-coding PLAIN OLD_DIR [LEVEL]\n");
    return 2;
  }
  try {
    Payload p = read_payload(argv[1], argv[2]);
    int level = argc == 4 ? std::atoi(argv[3]) : 18;
    std::vector<uint8_t> carried_through = carried(p, false);
    const std::pair<const char*, std::vector<uint8_t>> ways[] = {
        {"bytes", p.plain},
        {"differences", p.differences},
        {"xored", p.xored},
        {"carried", carried_through},
        {"carried-reset", carried(p, true)},
        {"bytes+branches", branches_filtered(p.plain, p, true)},
        {"carried+branches", branches_filtered(carried_through, p, false)},
    };
    for (const auto& [name, data] : ways) std::printf("%-18s %zu\n", name, packed_literals(p, data, level));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-literal-coding: %s\n", e.what());
    return 1;
  }
  return 0;
}
