#include "pack/payload_builder.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/format/format.h"
#include "engine/format/payload_packer.h"
#include "engine/format/payload_writer.h"
#include "pack/differ.h"
#include "pack/names.h"
#include "pack/pack_error.h"
#include "pack/side_by_side.h"
#include "pack/space.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

namespace {

// An empty vector's data() may be null, which crc_extend does not take as
// an empty buffer; the CRC of nothing is the initial 0.
FileStamp stamp_of(const std::vector<uint8_t>& bytes) {
  return {uint32_t(bytes.size()), bytes.empty() ? 0 : crc_extend(0, bytes.data(), bytes.size())};
}

// Files under this size are made several at a time, on up to kBlockThreads;
// small enough that those in flight weigh less than one large file would.
constexpr uint64_t kSmallFile = 1 << 18;
constexpr unsigned kBlockThreads = 8;

struct Check {
  std::string name;
  FileStamp old_stamp, new_stamp;
};

// The edits of one file: with compression, those that pack smallest. A
// small file is already made on a block thread of its own (make_blocks):
// its weightings are tried in turn, not on threads of their own.
void write_edits(const std::vector<uint8_t>& old_bytes, const std::vector<uint8_t>& new_bytes, bool compress,
                 PayloadWriter& out) {
  unsigned threads = std::max(old_bytes.size(), new_bytes.size()) < kSmallFile ? 1 : 0;
  if (!compress) {
    diff(old_bytes, new_bytes, threads).write_to(out, new_bytes);
    return;
  }
  auto packed = [](const EditScript& script, std::span<const uint8_t> piece) {
    PayloadWriter edits;
    script.write_to(edits, piece);
    return packed_size(edits.data(), edits.commands());
  };
  diff_cheapest(old_bytes, new_bytes, kPackedWeightings, packed, threads).write_to(out, new_bytes);
}

void write_update(const FileBlock& b, const std::vector<uint8_t>& old_bytes, const std::vector<uint8_t>& new_bytes,
                  bool compress, PayloadWriter& out) {
  out.open_target(b.temporary, uint32_t(new_bytes.size()));
  out.open_source(b.name);
  write_edits(old_bytes, new_bytes, compress, out);
  out.close_source();
  out.close_target(stamp_of(new_bytes));
  out.install(b.temporary, b.name);
}

void write_creation(const FileBlock& b, const std::vector<uint8_t>& new_bytes, PayloadWriter& out) {
  out.message(creation_message(b.name));
  out.open_target(b.temporary, uint32_t(new_bytes.size()));
  out.add(new_bytes);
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
    // Judged by the bytes read, not the sizes scanned: a file may have
    // changed since.
    if (old_bytes.empty()) write_creation(b, new_bytes, out.commands);
    else write_update(b, old_bytes, new_bytes, compress, out.commands);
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
      if (std::max(b.old_size, b.new_size) >= kSmallFile) continue;
      make_block(b, old_dir, new_dir, compress, outputs[i]);
      std::lock_guard<std::mutex> hold(progress_lock);
      progress.file_done(work_of(b));
    }
  };
  run_side_by_side(std::min(std::max(1u, std::thread::hardware_concurrency()), kBlockThreads),
                   [&](size_t) { worker(); });
  for (size_t i = 0; i < plan.blocks.size(); ++i) {
    const FileBlock& b = plan.blocks[i];
    if (std::max(b.old_size, b.new_size) < kSmallFile) continue;
    make_block(b, old_dir, new_dir, compress, outputs[i]);
    progress.file_done(work_of(b));
  }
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
  out.need_space(uint32_t(space));
  for (BlockOutput& o : outputs) {
    out.append(o.commands);
    o.commands = PayloadWriter();  // freed as it goes
  }
  out.end();
  return {out.payload(), uint32_t(space)};
}

}  // namespace haldrun::pack
