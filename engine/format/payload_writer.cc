/*
 * Builds a payload as two growing byte streams: opcodes go to one, their operands and literal
 * bytes to the other, in the same order, so a reader taking opcodes one by one finds each operand
 * next in the data. Runs and moves of any length are cut into pieces that one command can hold.
 * payload() joins the streams and adds the trailer; it appends no OP_END, so the caller writes
 * end() first. The size functions repeat the same splitting without writing, and must change
 * together with it.
 */
#include "engine/format/payload_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace haldrun {

namespace {

// The largest distance one seek carries. The walk in replace_difference.cc reads the operand as a
// signed 32-bit number, so a larger one would turn the direction round.
constexpr int64_t kMaxSeek = 0x7FFFFFFF;

LengthClass class_or_throw(uint32_t count) {
  auto c = length_class_for(count);
  if (!c) throw std::invalid_argument("count outside every length class");
  return *c;
}

}  // namespace

void PayloadWriter::string(std::string_view text) {
  // A NUL inside the text would end the string early for the reader, which would then take the
  // remaining characters as the next operands.
  if (text.size() > kMaxStringLength || text.find('\0') != std::string_view::npos)
    throw std::invalid_argument("payload string longer than 127 bytes or holding a NUL");
  raw_string(text);
}

void PayloadWriter::raw_string(std::string_view text) {
  data_.insert(data_.end(), text.begin(), text.end());
  data_.push_back(0);
}

void PayloadWriter::raw_u32(uint32_t v) {
  uint8_t bytes[4];
  encode_u32le(bytes, v);
  raw_data(bytes);
}

void PayloadWriter::message(std::string_view text) {
  raw_opcode(OP_MESSAGE);
  string(text);
}

void PayloadWriter::open_target(std::string_view name, uint32_t expected_length) {
  raw_opcode(OP_OPEN_TARGET);
  string(name);
  raw_u32(expected_length);
}

void PayloadWriter::close_target(FileStamp expected) {
  raw_opcode(OP_CLOSE_TARGET);
  raw_u32(expected.length);
  raw_u32(expected.crc);
}

void PayloadWriter::open_source(std::string_view name) {
  raw_opcode(OP_OPEN_SOURCE);
  string(name);
}

void PayloadWriter::close_source() { raw_opcode(OP_CLOSE_SOURCE); }

void PayloadWriter::install(std::string_view from, std::string_view to) {
  raw_opcode(OP_INSTALL);
  string(from);
  string(to);
}

void PayloadWriter::find_source(std::string_view message, const std::vector<std::string>& names) {
  // Checked before the opcode is written, so a refused list leaves both streams as they were.
  if (names.size() > kMaxFindSourceNames) throw std::invalid_argument("at most 3 names");
  raw_opcode(OP_FIND_SOURCE);
  string(message);
  raw_u8(uint8_t(names.size()));
  for (const auto& name : names) string(name);
}

void PayloadWriter::need_space(uint32_t bytes) {
  raw_opcode(OP_NEED_SPACE);
  raw_u32(bytes);
}

void PayloadWriter::check_source(std::string_view name, FileStamp old_stamp, FileStamp new_stamp) {
  raw_opcode(OP_CHECK_SOURCE);
  string(name);
  for (uint32_t v : {old_stamp.length, old_stamp.crc, new_stamp.length, new_stamp.crc}) raw_u32(v);
}

void PayloadWriter::end() { raw_opcode(OP_END); }

// Every check comes before the first byte is written, so a refused edit leaves the streams
// unchanged. Families other than Add and Replace must come with empty literals.
void PayloadWriter::edit(Family family, LengthClass length_class, uint32_t count, std::span<const uint8_t> literals) {
  if (length_class_for(count) != length_class) throw std::invalid_argument("count does not fit its length class");
  bool has_literals = family == Family::Add || family == Family::Replace;
  if (has_literals != !literals.empty() || (has_literals && literals.size() != count))
    throw std::invalid_argument("literal bytes do not match the count");
  raw_opcode(edit_opcode(family, length_class));
  if (length_class == LengthClass::Short) raw_u8(uint8_t(count - kShortBase));
  if (length_class == LengthClass::Long) {
    // High byte first, unlike the little-endian operands of raw_u32: a count 0x1234 above
    // kLongBase is written as 12 34. The class check above keeps the difference within 16 bits.
    raw_u8(uint8_t((count - kLongBase) >> 8));
    raw_u8(uint8_t(count - kLongBase));
  }
  raw_data(literals);
}

// Takes the largest piece first: a count of 70000 becomes commands of 65794 and 4206, each with
// its own share of the literals. A count of 0 writes nothing. For Add and Replace, literals must
// hold count bytes.
void PayloadWriter::run(Family family, uint64_t count, std::span<const uint8_t> literals) {
  bool has_literals = family == Family::Add || family == Family::Replace;
  while (count > 0) {
    uint32_t piece = uint32_t(std::min<uint64_t>(count, kMaxLongCount));
    edit(family, class_or_throw(piece), piece, has_literals ? literals.first(piece) : literals);
    if (has_literals) literals = literals.subspan(piece);
    count -= piece;
  }
}

void PayloadWriter::add(std::span<const uint8_t> literals) { run(Family::Add, literals.size(), literals); }
void PayloadWriter::replace(std::span<const uint8_t> literals) { run(Family::Replace, literals.size(), literals); }
void PayloadWriter::copy(uint64_t count) { run(Family::Copy, count, {}); }

void PayloadWriter::seek_forward(uint32_t amount) {
  raw_opcode(OP_SEEK_FORWARD);
  raw_u32(amount);
}

void PayloadWriter::seek_back(uint32_t amount) {
  raw_opcode(OP_SEEK_BACK);
  raw_u32(amount);
}

// A delta of 0 writes nothing. Up to kMaxLongCount one SKIP or BACK is enough; beyond it, 100000
// takes one seek, and 3000000000 takes two, of 2147483647 and 852516353.
void PayloadWriter::move(int64_t delta) {
  uint64_t distance = delta < 0 ? uint64_t(-delta) : uint64_t(delta);
  if (distance <= kMaxLongCount) {
    if (distance > 0) run(delta < 0 ? Family::Back : Family::Skip, distance, {});
    return;
  }
  while (distance > 0) {
    uint32_t piece = uint32_t(std::min<uint64_t>(distance, kMaxSeek));
    delta < 0 ? seek_back(piece) : seek_forward(piece);
    distance -= piece;
  }
}

// Goes through the same pieces as PayloadWriter::run, adding the opcode and count operand of each;
// the literals are counted once, up front, since splitting does not change their number.
size_t run_size(uint64_t count, bool with_literals) {
  size_t size = with_literals ? size_t(count) : 0;
  for (; count > 0; count -= std::min<uint64_t>(count, kMaxLongCount))
    size += edit_command_size(*length_class_for(uint32_t(std::min<uint64_t>(count, kMaxLongCount))));
  return size;
}

size_t move_cost(int64_t delta) {
  uint64_t distance = delta < 0 ? uint64_t(-delta) : uint64_t(delta);
  if (distance == 0) return 0;
  if (distance <= kMaxLongCount) return run_size(distance, false);
  // Rounds up to whole seeks: a distance of 3000000000 needs two, so 10 bytes.
  return kSeekCommandSize * ((distance + kMaxSeek - 1) / kMaxSeek);
}

// Both streams grow together, which keeps the operands of other in step with its opcodes.
void PayloadWriter::append(const PayloadWriter& other) {
  data_.insert(data_.end(), other.data_.begin(), other.data_.end());
  commands_.insert(commands_.end(), other.commands_.begin(), other.commands_.end());
}

void check_stream_lengths(uint64_t data_bytes, uint64_t command_bytes) {
  if (data_bytes <= UINT32_MAX && command_bytes <= UINT32_MAX) return;
  throw std::length_error("the payload's streams hold " + std::to_string(data_bytes + command_bytes) + " bytes (data " +
                          std::to_string(data_bytes) + ", commands " + std::to_string(command_bytes) +
                          "); its trailer records each in 32 bits, at most " + std::to_string(UINT32_MAX) + " bytes");
}

std::vector<uint8_t> PayloadWriter::payload() const {
  // Must come before the casts below, which would silently cut a longer length down to its low 32
  // bits.
  check_stream_lengths(data_.size(), commands_.size());
  std::vector<uint8_t> out(data_);
  out.insert(out.end(), commands_.begin(), commands_.end());
  uint8_t trailer[kTrailerSize];
  // The trailer names the command length first, although the data stream stands first in the
  // payload.
  encode_u32le(trailer, uint32_t(commands_.size()));
  encode_u32le(trailer + 4, uint32_t(data_.size()));
  out.insert(out.end(), trailer, trailer + kTrailerSize);
  return out;
}

}  // namespace haldrun
