// An edit script: how one old file becomes one new file, as the edit
// opcodes see it. The differ makes it; the payload builder writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/format/payload_writer.h"

namespace haldrun::pack {

// One edit in 8 bytes (scripts of big files hold hundreds of thousands).
// The literals of ADD and REPLACE are the new file's bytes at the point the
// script has reached, so no offset is kept.
class Edit {
 public:
  enum class Kind : uint8_t { Copy, Add, Replace, Move };
  Edit(Kind kind, int64_t amount) : bits_(uint64_t(amount) << 2 | uint64_t(kind)) {}
  Kind kind() const { return Kind(bits_ & 3); }
  // Copy, Add, Replace: the byte count. Move: the signed source move.
  int64_t amount() const { return int64_t(bits_) >> 2; }
  void grow(int64_t by) { *this = Edit(kind(), amount() + by); }
  bool operator==(const Edit&) const = default;

 private:
  uint64_t bits_;
};

// Bytes a run of count literals takes (ADD or REPLACE), split at 65794.
size_t literal_cost(uint64_t count);
// Bytes a copy of count takes (COPY opcodes and count operands only).
size_t copy_cost(uint64_t count);

// Collects edits in order, merging neighbours of one kind (two copies are
// one copy, two moves one move) and dropping empty ones.
class EditScript {
 public:
  void copy(uint64_t count);
  void add(uint64_t count);
  void replace(uint64_t count);
  void move(int64_t delta);
  // Every edit of other after these, merged at the seam.
  void append_script(const EditScript& other);

  const std::vector<Edit>& edits() const { return edits_; }
  bool operator==(const EditScript&) const = default;
  // Bytes of the data and command streams the edits take.
  size_t encoded_size() const;
  // Writes the edits; literals come from new_file.
  void write_to(PayloadWriter& out, std::span<const uint8_t> new_file) const;
  // As write_to, the REPLACE literals as their differences against
  // old_file from source position 0 (replace_difference.h): what a
  // compressed payload carries, to be priced.
  void write_differences_to(PayloadWriter& out, std::span<const uint8_t> new_file,
                            std::span<const uint8_t> old_file) const;

 private:
  void append(Edit::Kind kind, int64_t amount);
  std::vector<Edit> edits_;
};

}  // namespace haldrun::pack
