#include "pack/payload_builder.h"

#include "engine/format.h"
#include "engine/payload_writer.h"
#include "pack/differ.h"
#include "pack/pack_error.h"
#include "pack/space.h"
#include "pack/tree.h"

namespace haldrun::pack {

namespace {

// An empty vector's data() may be null, which crc_extend does not take as
// an empty buffer; the CRC of nothing is the initial 0.
FileStamp stamp_of(const std::vector<uint8_t>& bytes) {
  return {uint32_t(bytes.size()), bytes.empty() ? 0 : crc_extend(0, bytes.data(), bytes.size())};
}

struct Check {
  std::string name;
  FileStamp old_stamp, new_stamp;
};

void write_update(const FileBlock& b, const std::vector<uint8_t>& old_bytes, const std::vector<uint8_t>& new_bytes,
                  PayloadWriter& out) {
  out.open_target(b.temporary, uint32_t(new_bytes.size()));
  out.open_source(b.name);
  diff(old_bytes, new_bytes).write_to(out, new_bytes);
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
  for (const FileBlock& b : plan.blocks)
    if (b.update && names.size() < kFindNames) names.push_back(b.name);
  if (!names.empty()) return names;
  // A run that only creates files still wants to see the game it joins.
  for (const std::string& name : plan.unchanged)
    if (names.size() < kFindNames) names.push_back(name);
  return names;
}

}  // namespace

std::string creation_message(const std::string& name) {
  std::string text = "creating " + name + " ... ";
  if (text.size() > kMaxStringLength) text = "creating ..." + name.substr(name.size() - (kMaxStringLength - 17)) + " ... ";
  return text;
}

BuiltPayload build_payload(const Plan& plan, const std::string& old_dir, const std::string& new_dir,
                           const PayloadTexts& texts, uint64_t block_size, Progress& progress) {
  PayloadWriter blocks;
  std::vector<Check> checks;
  for (const FileBlock& b : plan.blocks) {
    std::vector<uint8_t> new_bytes = read_whole_file(new_dir + "/" + b.relative);
    if (b.update) {
      std::vector<uint8_t> old_bytes = read_whole_file(old_dir + "/" + b.relative);
      checks.push_back({b.name, stamp_of(old_bytes), stamp_of(new_bytes)});
      write_update(b, old_bytes, new_bytes, blocks);
      progress.file_done(old_bytes.size());
    } else {
      write_creation(b, new_bytes, blocks);
      progress.file_done(new_bytes.size());
    }
  }
  uint64_t space = peak_extra_space(plan.blocks, block_size);
  if (space > UINT32_MAX) throw PackError("the run needs 4 GiB or more of free space, beyond OP_NEED_SPACE");
  PayloadWriter out;
  out.message(texts.heading);
  out.find_source(texts.missing_message, find_names(plan));
  for (const Check& c : checks) out.check_source(c.name, c.old_stamp, c.new_stamp);
  out.need_space(uint32_t(space));
  out.append(blocks);
  out.end();
  return {out.payload(), uint32_t(space)};
}

}  // namespace haldrun::pack
