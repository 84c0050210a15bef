// Writes payloads as lists of commands: the format's other side, used by
// haldrun-pack and by tests. Strings are CP437.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/format.h"

namespace haldrun {

class PayloadWriter {
 public:
  void message(std::string_view text);
  void open_target(std::string_view name, uint32_t expected_length);
  void close_target(FileStamp expected);
  void open_source(std::string_view name);
  void close_source();
  void install(std::string_view from, std::string_view to);
  void find_source(std::string_view message, const std::vector<std::string>& names);
  void need_space(uint32_t bytes);
  void check_source(std::string_view name, FileStamp old_stamp, FileStamp new_stamp);
  void end();

  // One edit command in a given class; count must lie in the class, and
  // ADD and REPLACE take count literal bytes.
  void edit(Family family, LengthClass length_class, uint32_t count, std::span<const uint8_t> literals = {});
  // Runs of any length, each piece in its cheapest class, split at 65794.
  void add(std::span<const uint8_t> literals);
  void replace(std::span<const uint8_t> literals);
  void copy(uint64_t count);
  // Moves the source by delta in the fewest bytes: SKIP or BACK up to 65794,
  // the 32-bit seeks beyond.
  void move(int64_t delta);
  void seek_forward(uint32_t amount);
  void seek_back(uint32_t amount);

  // Raw pieces, for payloads that are damaged on purpose.
  void raw_opcode(uint8_t op) { commands_.push_back(op); }
  void raw_data(std::span<const uint8_t> bytes) { data_.insert(data_.end(), bytes.begin(), bytes.end()); }
  void raw_string(std::string_view text);  // no length check
  void raw_u8(uint8_t v) { data_.push_back(v); }
  void raw_u32(uint32_t v);

  // Every command of other after those written so far.
  void append(const PayloadWriter& other);

  const std::vector<uint8_t>& data() const { return data_; }
  const std::vector<uint8_t>& commands() const { return commands_; }
  // Data stream, command stream and trailer, ready to append to a program.
  std::vector<uint8_t> payload() const;

 private:
  void string(std::string_view text);
  void run(Family family, uint64_t count, std::span<const uint8_t> literals);

  std::vector<uint8_t> data_;
  std::vector<uint8_t> commands_;
};

// The trailer holds each stream's length in 32 bits: a longer stream is
// refused with std::length_error naming the total, before anything is written.
void check_stream_lengths(uint64_t data_bytes, uint64_t command_bytes);

// The encoded size of one edit command: its opcode, its count operand in
// class c, and its literal bytes. The differ's costs and list's figures are
// counted from here, as the writer writes.
constexpr size_t edit_command_size(LengthClass c, size_t literals = 0) { return 1 + count_operand_size(c) + literals; }
// SEEK_FORWARD and SEEK_BACK: the opcode and a 32-bit operand.
inline constexpr size_t kSeekCommandSize = 5;

// Bytes of a run of count, as PayloadWriter writes it (each piece in its
// cheapest class, split at 65794), with or without its literals.
size_t run_size(uint64_t count, bool with_literals);

// Bytes a move of the source by delta takes (opcodes and operands), as
// PayloadWriter::move writes it.
size_t move_cost(int64_t delta);

}  // namespace haldrun
