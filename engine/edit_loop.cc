#include "engine/edit_loop.h"

#include <array>
#include <cstring>

#include "engine/format.h"
#include "engine/payload.h"
#include "engine/run_state.h"

namespace haldrun {

namespace {

// What the loop needs of an opcode, as numbers rather than cases, so that a
// command decodes without a branch on its kind.
struct Decoding {
  bool edit = false;         // an edit command, decoded here
  uint8_t operand_size = 0;  // bytes of its operand: 0, 1, 2 or 4
  uint32_t operand_mask = 0;
  bool big_endian = false;   // the u16 counts
  uint32_t base = 0;         // count = base + operand
  bool literals = false;     // count literal bytes follow
  bool from_source = false;  // a copy
  int8_t per_byte = 0;       // source move per counted byte
  bool seek = false;         // moves by the operand as a signed 32-bit value
  bool negated = false;      // the back seek, which negates it in 32 bits
};

constexpr std::array<Decoding, 256> make_decodings() {
  std::array<Decoding, 256> table{};
  constexpr uint32_t bases[] = {1, 2, kShortBase, kLongBase};
  constexpr uint32_t masks[] = {0, 0, 0xFF, 0xFFFF};
  for (int op = kFirstEditOpcode; op < kFirstEditOpcode + 20; ++op) {
    Family f = family_of(uint8_t(op));
    auto c = uint8_t(class_of(uint8_t(op)));
    Decoding& d = table[op];
    d.edit = true;
    d.operand_size = uint8_t(count_operand_size(LengthClass(c)));
    d.operand_mask = masks[c];
    d.big_endian = LengthClass(c) == LengthClass::Long;
    d.base = bases[c];
    d.literals = f == Family::Add || f == Family::Replace;
    d.from_source = f == Family::Copy;
    d.per_byte = f == Family::Add ? 0 : f == Family::Back ? -1 : 1;
  }
  for (uint8_t op : {OP_SEEK_FORWARD, OP_SEEK_BACK}) {
    Decoding& d = table[op];
    d.edit = d.seek = true;
    d.operand_size = 4;
    d.operand_mask = 0xFFFFFFFF;
    d.negated = op == OP_SEEK_BACK;
  }
  return table;
}
constexpr std::array<Decoding, 256> kDecodings = make_decodings();

// A move as SourceFile::move makes it: never to before the start.
uint64_t moved(uint64_t position, int64_t amount) {
  bool before_start = amount < 0 && uint64_t(-amount) > position;
  return before_start ? position : position + uint64_t(amount);
}

// A short piece is copied in whole chunks, reading and writing up to
// kSlack bytes past its end: fixed-size copies, no call and no loop for
// most pieces.
constexpr size_t kShortPiece = 256;
constexpr size_t kChunk = 32;
constexpr size_t kSlack = 2 * kChunk;

struct Piece {
  const uint8_t* bytes;
  uint32_t count;
  bool short_copy;  // at most kShortPiece, readable kSlack past its end
};
constexpr size_t kBatch = 64;

struct Batch {
  Piece pieces[kBatch];
  size_t used = 0;
};

// Decodes batches from the buffers of both streams, keeping its own cursors
// and source position until commit.
class Decoder {
 public:
  explicit Decoder(RunState& run)
      : next_command_(run.payload.commands.cursor()),
        commands_end_(next_command_ + run.payload.commands.available()),
        next_data_(run.payload.data.cursor()),
        data_end_(next_data_ + run.payload.data.available()),
        window_(run.source.window()),
        position_(run.source.position()) {}

  enum class End {
    Handler,  // op is left to its handler
    Batch,    // the batch is full; op is the next to decode
    Drained,  // the command buffer ran out after a command
  };
  struct Result {
    End end;
    uint8_t next;
  };
  // Decodes from op on into batch, asking memory for each copy's source
  // bytes as it goes.
  Result decode(uint8_t op, Batch& batch);
  // Moves the streams and the source to where the decoding got.
  void commit(RunState& run) const;

 private:
  bool decode_one(uint8_t op, Batch& batch);

  const uint8_t* next_command_;
  const uint8_t* commands_end_;
  const uint8_t* next_data_;
  const uint8_t* data_end_;
  SourceFile::Window window_;
  uint64_t position_;
};

bool Decoder::decode_one(uint8_t op, Batch& batch) {
  const Decoding& d = kDecodings[op];
  // Four bytes are read whatever the operand; near the buffer's end the
  // handler takes over.
  if (!d.edit || data_end_ - next_data_ < 4) return false;
  uint32_t word = decode_u32le(next_data_);
  uint32_t big = (word & 0xFF) << 8 | (word >> 8 & 0xFF);
  uint32_t operand = d.big_endian ? big : word & d.operand_mask;
  uint32_t count = d.base + operand;
  const uint8_t* literals = next_data_ + d.operand_size;
  if (d.literals && uint64_t(data_end_ - literals) < count) return false;
  uint64_t into = position_ - window_.start;
  if (d.from_source && (into >= window_.size || window_.size - into < count)) return false;
  const uint8_t* bytes = d.from_source ? window_.data + into : literals;
  uint64_t readable = d.from_source ? window_.size - into : uint64_t(data_end_ - literals);
  if (d.from_source) {
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + count - 1);
  }
  batch.pieces[batch.used] = {bytes, count, count <= kShortPiece && readable >= count + kSlack};
  batch.used += d.literals || d.from_source;
  int64_t counted = int64_t(d.per_byte) * count;
  int64_t seek = int32_t(d.negated ? 0u - operand : operand);
  position_ = moved(position_, d.seek ? seek : counted);
  next_data_ = literals + (d.literals ? count : 0);
  return true;
}

Decoder::Result Decoder::decode(uint8_t op, Batch& batch) {
  batch.used = 0;
  while (batch.used < kBatch) {
    if (!decode_one(op, batch)) return {End::Handler, op};
    if (next_command_ == commands_end_) return {End::Drained, op};
    op = *next_command_++;
  }
  return {End::Batch, op};
}

void Decoder::commit(RunState& run) const {
  PayloadReader& p = run.payload;
  p.commands.skip(size_t(next_command_ - p.commands.cursor()));
  p.data.skip(size_t(next_data_ - p.data.cursor()));
  run.source.set_position(position_);
}

// Up to kShortPiece bytes, in chunks; bytes and to have kSlack to spare.
inline void copy_short(uint8_t* to, const uint8_t* bytes, size_t count) {
  std::memcpy(to, bytes, kChunk);
  std::memcpy(to + kChunk, bytes + kChunk, kChunk);
  for (size_t done = kSlack; done < count; done += kChunk) std::memcpy(to + done, bytes + done, kChunk);
}

// Short pieces go into the target's buffer in place, a longer one through
// its write.
void write_batch(TargetFile& target, const Batch& batch) {
  constexpr size_t kMostShort = kBatch * kShortPiece + kSlack;
  TargetFile::Room room = target.room(kMostShort);
  if (room.size < kMostShort) {  // a buffer too small for in-place copies
    for (size_t i = 0; i < batch.used; ++i) target.write(batch.pieces[i].bytes, batch.pieces[i].count);
    return;
  }
  uint8_t* to = room.data;
  for (size_t i = 0; i < batch.used; ++i) {
    const Piece& piece = batch.pieces[i];
    if (piece.short_copy) {
      copy_short(to, piece.bytes, piece.count);
      to += piece.count;
      continue;
    }
    target.commit(size_t(to - room.data));
    target.write(piece.bytes, piece.count);
    room = target.room(kMostShort);
    to = room.data;
  }
  target.commit(size_t(to - room.data));
}

}  // namespace

// Two batches are in flight: one is written while the next is decoded, so
// the source bytes asked for by the decoding arrive while the writing goes on.
void run_edit_commands(RunState& run) {
  if (!run.source.is_open() || !run.target.is_open()) return;
  uint8_t& op = run.payload.current_opcode;
  Batch batches[2];
  for (;;) {
    Decoder decoder(run);
    Decoder::Result result = decoder.decode(op, batches[0]);
    size_t ready = 0;
    while (result.end == Decoder::End::Batch) {
      result = decoder.decode(result.next, batches[ready ^ 1]);
      write_batch(run.target, batches[ready]);
      ready ^= 1;
    }
    write_batch(run.target, batches[ready]);
    decoder.commit(run);
    op = result.next;
    if (result.end == Decoder::End::Handler) return;
    // The next opcode is read as every handler's is.
    fetch_opcode(run);
  }
}

}  // namespace haldrun
