#include "pack/payload_builder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "engine/format/format.h"
#include "engine/format/payload_packer.h"
#include "engine/format/payload_writer.h"
#include "pack/differ.h"
#include "pack/file_stamp.h"
#include "pack/joined_sources.h"
#include "pack/names.h"
#include "pack/pack_error.h"
#include "pack/side_by_side.h"
#include "pack/space.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

namespace {

struct Check {
  std::string name;
  FileStamp old_stamp, new_stamp;
};

// Whether a file's bytes are weighed at a quarter or at full worth is
// chosen for the whole file, by pricing both scripts whole: a piece priced
// alone cannot choose, since its literals lack the context of the others',
// which favours copies (omni.ja packed 8 % larger when each piece chose).
// Dense tables and libcrypto.so.3 pack smaller at full worth, libssl.so.3
// at a quarter. A larger file takes a quarter without the second walk:
// there a stretch of it priced whole chose full worth (omni.ja, libxul.so),
// where the whole packs 7 % smaller at a quarter.
constexpr size_t kWorthWeighedUpTo = 16 << 20;

// The edits of one file: with compression, those that pack smallest. A
// small file is already made on a block thread of its own (make_blocks):
// its weightings are tried in turn, not on threads of their own.
EditScript choose_edits(const std::vector<uint8_t>& old_bytes, const std::vector<uint8_t>& new_bytes, bool compress) {
  unsigned threads = std::max(old_bytes.size(), new_bytes.size()) < kSmallFile ? 1 : 0;
  if (!compress) return diff(old_bytes, new_bytes, threads);
  auto packed = [&](const EditScript& script, std::span<const uint8_t> piece) {
    PayloadWriter edits;
    script.write_differences_to(edits, piece, old_bytes);
    return packed_size(edits.data(), edits.commands(), {kMeasureLevel, {}});
  };
  std::span<const uint8_t> all(new_bytes);
  if (all.size() > kWorthWeighedUpTo) return diff_cheapest(old_bytes, all, kPackedWeightings, packed, threads);
  const std::span<const DiffWeights> worths[] = {kPackedWeightings, kFullWorthWeightings};
  std::vector<EditScript> scripts = diff_cheapest_each(old_bytes, all, worths, packed, threads);
  // Each whole script is priced on a thread of its own where the file has threads.
  std::array<size_t, 2> prices;
  auto price_whole = [&](size_t i) { prices[i] = packed(scripts[i], all); };
  if (threads == 1) price_whole(0), price_whole(1);
  else run_side_by_side(2, price_whole);
  return prices[0] < prices[1] ? std::move(scripts[0]) : std::move(scripts[1]);
}

// The old files a block reads, joined in its order for the differ.
struct Sources {
  std::vector<std::string> names;
  std::vector<uint64_t> sizes;
  std::vector<uint8_t> joined;
};

// The edits from the block's old files: each stretch of them between its
// file's OP_OPEN_SOURCE and OP_CLOSE_SOURCE. own: the name of the file the
// block replaces, opened first where the first stretch is another file's:
// that begins the update's progress line, and names the block for a later
// run that finds the file already new.
void write_from_sources(const Sources& sources, const std::vector<uint8_t>& new_bytes, bool compress,
                        const std::string* own, PayloadWriter& out) {
  EditScript script = choose_edits(sources.joined, new_bytes, compress);
  if (sources.names.size() == 1) {
    if (own && *own != sources.names[0]) out.open_source(*own), out.close_source();
    out.open_source(sources.names[0]);
    script.write_to(out, new_bytes);
    out.close_source();
    return;
  }
  std::span<const uint8_t> whole(new_bytes);
  std::vector<SourceStretch> stretches = split_by_source(script, sources.sizes);
  if (own && *own != sources.names[stretches[0].source]) out.open_source(*own), out.close_source();
  for (const SourceStretch& s : stretches) {
    out.open_source(sources.names[s.source]);
    s.script.write_to(out, whole.subspan(s.new_start, s.new_end - s.new_start));
    out.close_source();
  }
}

void write_update(const FileBlock& b, const Sources& sources, const std::vector<uint8_t>& new_bytes, bool compress,
                  PayloadWriter& out) {
  out.open_target(b.temporary, uint32_t(new_bytes.size()));
  write_from_sources(sources, new_bytes, compress, &b.name, out);
  out.close_target(stamp_of(new_bytes));
  out.install(b.temporary, b.name);
}

// Built from the old files in sources, if any, else written whole.
void write_creation(const FileBlock& b, const Sources& sources, const std::vector<uint8_t>& new_bytes, bool compress,
                    PayloadWriter& out) {
  out.message(creation_message(b.name));
  out.open_target(b.temporary, uint32_t(new_bytes.size()));
  if (!sources.joined.empty()) write_from_sources(sources, new_bytes, compress, nullptr, out);
  else out.add(new_bytes);
  out.close_target(stamp_of(new_bytes));
  out.install(b.temporary, b.name);
}

std::vector<std::string> find_names(const Plan& plan) {
  std::vector<std::string> names;
  for (const std::string& rel : plan.find) names.push_back(payload_name(rel));
  return names;
}

}  // namespace

std::string creation_message(const std::string& name) {
  std::string text = "creating " + name + " ... ";
  if (text.size() > kMaxStringLength)
    text = "creating ..." + name.substr(name.size() - (kMaxStringLength - 17)) + " ... ";
  return text;
}

namespace {

// One block, written on its own so blocks can be made side by side.
struct BlockOutput {
  PayloadWriter commands;
  std::optional<Check> check;
  std::exception_ptr failure;
};

void make_block(const FileBlock& b, const std::string& old_dir, const std::string& new_dir, bool compress,
                BlockOutput& out) {
  try {
    std::vector<uint8_t> new_bytes = read_whole_file(new_dir + "/" + b.relative);
    std::vector<uint8_t> old_bytes;
    if (b.update) {
      old_bytes = read_whole_file(old_dir + "/" + b.relative);
      out.check = Check{b.name, stamp_of(old_bytes), stamp_of(new_bytes)};
    }
    Sources sources;
    for (const std::string& rel : b.sources) {
      // The block's own old file is joined from the copy already read.
      std::vector<uint8_t> other;
      if (rel != b.relative) other = read_whole_file(old_dir + "/" + rel);
      const std::vector<uint8_t>& bytes = rel == b.relative ? old_bytes : other;
      sources.names.push_back(payload_name(rel));
      sources.sizes.push_back(bytes.size());
      sources.joined.insert(sources.joined.end(), bytes.begin(), bytes.end());
    }
    // Judged by the bytes read, not the sizes scanned: a file may have
    // changed since.
    if (old_bytes.empty() || sources.joined.empty()) write_creation(b, sources, new_bytes, compress, out.commands);
    else write_update(b, sources, new_bytes, compress, out.commands);
  } catch (...) {
    out.failure = std::current_exception();
  }
}

// Small files are made on a few threads at once; large ones one at a time
// (their matching has threads of its own), so memory follows the largest.
void make_blocks(const Plan& plan, const std::string& old_dir, const std::string& new_dir, bool compress,
                 std::vector<BlockOutput>& outputs, Progress& progress) {
  auto work_of = [](const FileBlock& b) { return b.update ? b.old_size : b.new_size; };
  std::mutex progress_lock;
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < plan.blocks.size();) {
      const FileBlock& b = plan.blocks[i];
      if (!is_small(b)) continue;
      make_block(b, old_dir, new_dir, compress, outputs[i]);
      std::lock_guard<std::mutex> hold(progress_lock);
      progress.file_done(work_of(b));
    }
  };
  run_side_by_side(block_threads(), [&](size_t) { worker(); });
  for (size_t i = 0; i < plan.blocks.size(); ++i) {
    const FileBlock& b = plan.blocks[i];
    if (is_small(b)) continue;
    make_block(b, old_dir, new_dir, compress, outputs[i]);
    progress.file_done(work_of(b));
  }
}

// The old files that blocks read and no block replaces: checked before
// anything is written, at one stamp, as files the run keeps.
std::vector<Check> kept_source_checks(const Plan& plan, const std::string& old_dir) {
  std::set<std::string> updated, kept;
  for (const FileBlock& b : plan.blocks)
    if (b.update) updated.insert(b.relative);
  for (const FileBlock& b : plan.blocks)
    for (const std::string& source : b.sources)
      if (!updated.count(source)) kept.insert(source);
  std::vector<Check> checks;
  for (const std::string& rel : kept) {
    FileStamp stamp = stamp_of(read_whole_file(old_dir + "/" + rel));
    checks.push_back({payload_name(rel), stamp, stamp});
  }
  return checks;
}

}  // namespace

BuiltPayload build_payload(const Plan& plan, const std::string& old_dir, const std::string& new_dir,
                           const PayloadTexts& texts, uint64_t block_size, bool compress, Progress& progress) {
  std::vector<BlockOutput> outputs(plan.blocks.size());
  make_blocks(plan, old_dir, new_dir, compress, outputs, progress);
  for (const BlockOutput& o : outputs)
    if (o.failure) std::rethrow_exception(o.failure);
  uint64_t space = peak_extra_space(plan.blocks, block_size);
  if (space > UINT32_MAX) throw PackError("the run needs 4 GiB or more of free space, beyond OP_NEED_SPACE");
  uint64_t data = 0, commands = 0;
  for (const BlockOutput& o : outputs) data += o.commands.data().size(), commands += o.commands.commands().size();
  check_stream_lengths(data, commands);  // before they are joined; the checks add little
  PayloadWriter out;
  out.message(texts.heading);
  out.find_source(texts.missing_message, find_names(plan));
  for (const BlockOutput& o : outputs)
    if (o.check) out.check_source(o.check->name, o.check->old_stamp, o.check->new_stamp);
  for (const Check& c : kept_source_checks(plan, old_dir)) out.check_source(c.name, c.old_stamp, c.new_stamp);
  out.need_space(uint32_t(space));
  for (BlockOutput& o : outputs) {
    out.append(o.commands);
    o.commands = PayloadWriter();  // freed as it goes
  }
  out.end();
  return {out.payload(), uint32_t(space)};
}

}  // namespace haldrun::pack
