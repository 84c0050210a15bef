// The command loop's decoder: edit commands decoded in place from the
// buffers of both streams, a batch of pieces at a time, with no call and no
// branch on a command's kind. A copy of a decoder decodes the same commands
// again, which is how the copy crew's threads find their pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/edit/piece.h"
#include "engine/files/source_file.h"

namespace haldrun {

struct PayloadReader;

constexpr size_t kBatch = 64;

template <class P>
struct BatchOf {
  static constexpr bool kCounts = false;
  P pieces[kBatch];
  size_t used = 0;
  void reset() { used = 0; }
  bool full() const { return used == kBatch; }
  void take(const Piece& piece, const uint8_t* old, bool laid) {
    if constexpr (std::is_same_v<P, Piece>) pieces[used] = piece;
    else pieces[used] = {piece, old};
    used += laid;
  }
};
struct Batch : BatchOf<Piece> {};
// For a payload whose REPLACE literals are differences of kind: a type
// each, so the loops that lay their pieces have no branch on the kind.
template <DifferenceKind kind>
struct RebuildBatchOf : BatchOf<RebuildPiece> {
  static constexpr DifferenceKind kKind = kind;
};
using RebuildBatch = RebuildBatchOf<DifferenceKind::Subtracted>;
using XorRebuildBatch = RebuildBatchOf<DifferenceKind::Xored>;
using CarriedRebuildBatch = RebuildBatchOf<DifferenceKind::Carried>;
template <class B>
constexpr bool kRebuilds =
    std::is_same_v<B, RebuildBatch> || std::is_same_v<B, XorRebuildBatch> || std::is_same_v<B, CarriedRebuildBatch>;

// The bytes a run of commands lays, counted rather than kept, until they
// come to the number wanted: what the crew's jobs are cut by.
struct Span {
  static constexpr bool kCounts = true;
  size_t bytes, want;
  bool full() const { return bytes >= want; }
  void take(const Piece& piece, const uint8_t*, bool laid) { bytes += laid ? piece.count : 0; }
};

// Decodes batches from the buffers of both streams, keeping its own cursors
// and source position until commit.
class Decoder {
 public:
  Decoder(const PayloadReader& payload, const SourceFile& source);

  enum class End {
    ToHandler,  // op is left to its handler
    Batch,      // the batch is full; op is the next to decode
    Drained,    // the command buffer ran out after a command
  };
  struct Result {
    End end;
    uint8_t next;
  };
  // Decodes from op on into batch; with prefetch, asks memory for each
  // copy's source bytes as it goes.
  template <bool prefetch, class B>
  Result decode(uint8_t op, B& batch);
  // Checks the commands from op on as decode does and adds the bytes they
  // lay to laid, until that is want or more (then End::Batch), keeping no
  // pieces: what the crew's jobs are cut by, at a few cycles a command. The
  // last command may take laid up to want - 1 + kMaxLongCount.
  Result scan(uint8_t op, size_t want, size_t& laid);
  // Where the commands decoded up to result end in the command buffer.
  const uint8_t* decoded_end(const Result& result) const {
    return result.end == End::Drained ? next_command_ : next_command_ - 1;
  }
  // From now on the decoding drains where end is: a copy of a decoder
  // decodes the same commands again, and stops there.
  void drain_at(const uint8_t* end) { commands_end_ = end; }
  // Moves the streams and the source to where the decoding got.
  void commit(PayloadReader& payload, SourceFile& source) const;
  // Whether the REPLACE literals are differences: then decode into a
  // RebuildBatch.
  bool rebuilds() const { return rebuilds_; }
  DifferenceKind difference_kind() const { return kind_; }

 private:
  template <bool prefetch, bool rebuilds, class Sink>
  Result decode_into(uint8_t op, Sink& sink);
  template <bool prefetch, bool rebuilds, class Sink>
  Result decode_loop(uint8_t op, Sink& sink);

  const uint8_t* next_command_;
  const uint8_t* commands_end_;
  const uint8_t* next_data_;
  const uint8_t* data_end_;
  SourceFile::View view_;
  uint64_t position_;
  bool rebuilds_;  // the REPLACE literals are differences
  DifferenceKind kind_;
};

}  // namespace haldrun
