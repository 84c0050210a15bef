#include "engine/run/edit_loop.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/edit/copy_crew.h"
#include "engine/edit/edit_decoder.h"
#include "engine/format/format.h"
#include "engine/files/old_file.h"
#include "engine/files/payload.h"
#include "engine/format/replace_difference.h"
#include "engine/run/run_state.h"

namespace haldrun {

namespace {

// A long piece of differences rebuilt into the target's buffer.
void write_rebuilt(TargetFile& target, DifferenceKind kind, const RebuildPiece& piece) {
  unsigned carry = 0;
  for (uint32_t done = 0; done < piece.count;) {
    TargetFile::Room room = target.room(std::min<size_t>(piece.count - done, 64 << 10));
    carry = rebuild_bytes(kind, room.data, piece.bytes + done, piece.old + done, room.size, carry);
    target.commit(room.size);
    done += uint32_t(room.size);
  }
}

// A piece that goes through the target's write: rebuilt first where it is
// differences.
template <class P>
void write_piece(TargetFile& target, DifferenceKind kind, const P& piece) {
  if constexpr (std::is_same_v<P, RebuildPiece>) {
    if (piece.old != kNoOld) return write_rebuilt(target, kind, piece);
  }
  target.write(piece.bytes, piece.count);
}

// A short piece laid in place, in chunks.
template <DifferenceKind kind, class P>
void lay_short(uint8_t* to, const P& piece) {
  if constexpr (std::is_same_v<P, RebuildPiece>) {
    return rebuild_short<kind>(to, piece.bytes, piece.old, piece.count);
  }
  copy_short(to, piece.bytes, piece.count);
}

// The kind of difference a batch's pieces are rebuilt by.
template <class B>
constexpr DifferenceKind kKindOf = DifferenceKind::Subtracted;
template <DifferenceKind kind>
constexpr DifferenceKind kKindOf<RebuildBatchOf<kind>> = kind;

// Short pieces go into the target's buffer in place, a longer one through
// its write.
template <class B>
void write_batch(TargetFile& target, const B& batch) {
  constexpr size_t kMostShort = kBatch * kShortPiece + kSlack;
  TargetFile::Room room = target.room(kMostShort);
  if (room.size < kMostShort) {  // a buffer too small for in-place copies
    for (size_t i = 0; i < batch.used; ++i) write_piece(target, kKindOf<B>, batch.pieces[i]);
    return;
  }
  uint8_t* to = room.data;
  for (size_t i = 0; i < batch.used; ++i) {
    const auto& piece = batch.pieces[i];
    if (piece.short_copy) {
      lay_short<kKindOf<B>>(to, piece);
      to += piece.count;
      continue;
    }
    target.commit(size_t(to - room.data));
    write_piece(target, kKindOf<B>, piece);
    room = target.room(kMostShort);
    to = room.data;
  }
  target.commit(size_t(to - room.data));
}

// Two batches are in flight: one is written while the next is decoded, so
// the source bytes asked for by the decoding arrive while the writing goes on.
template <class B>
void run_in_turn(RunState& run) {
  uint8_t& op = run.payload.current_opcode;
  B batches[2];
  for (;;) {
    Decoder decoder(run.payload, run.source);
    Decoder::Result result = decoder.decode<true>(op, batches[0]);
    size_t ready = 0;
    while (result.end == Decoder::End::Batch) {
      result = decoder.decode<true>(result.next, batches[ready ^ 1]);
      write_batch(run.target, batches[ready]);
      ready ^= 1;
    }
    write_batch(run.target, batches[ready]);
    decoder.commit(run.payload, run.source);
    op = result.next;
    if (result.end == Decoder::End::ToHandler) return;
    // The next opcode is read as every handler's is.
    fetch_opcode(run.payload);
  }
}

// A job wants this much room at least, and room for its last command to
// run over by up to the longest count.
constexpr size_t kLeastJob = 16 << 10;
constexpr size_t kLeastRoom = kLeastJob + kMaxLongCount;

// What is free of the target's buffer, for the crew to copy into; a
// handler may have written to it since the last region.
void begin_region(RunState& run) {
  constexpr size_t kLeastRegion = CopyCrew::kJobBytes + kMaxLongCount + kSlack;
  TargetFile::Room room = run.target.free_room(kLeastRegion);
  run.copy_crew.begin(room.data, room.size);
}

void end_region(RunState& run) { run.target.commit(run.copy_crew.end()); }

// Hands the crew a job of the commands from op on; gives where the decoding
// got, the decoder moved there.
Decoder::Result hand_out_job(RunState& run, Decoder& decoder, uint8_t op) {
  CopyCrew& crew = run.copy_crew;
  if (crew.room() < kLeastRoom) {
    end_region(run);
    begin_region(run);
  }
  Decoder job = decoder;
  size_t laid = 0;
  Decoder::Result result = decoder.scan(op, std::min(CopyCrew::kJobBytes, crew.room() - kMaxLongCount), laid);
  if (laid > 0) crew.hand_out(job, op, decoder.decoded_end(result), laid);
  return result;
}

// The crew copies while this thread checks the commands and cuts them into
// jobs, counting the bytes each lays. Literals lie in the payload's
// buffers, which a handler may refill: every copy is done before one runs.
void run_with_crew(RunState& run) {
  uint8_t& op = run.payload.current_opcode;
  run.target.write_aside();  // the writes wait on no copy then
  for (;;) {
    Decoder decoder(run.payload, run.source);
    begin_region(run);
    Decoder::Result result{Decoder::End::Batch, op};
    while (result.end == Decoder::End::Batch) result = hand_out_job(run, decoder, result.next);
    end_region(run);
    decoder.commit(run.payload, run.source);
    op = result.next;
    if (result.end == Decoder::End::ToHandler) return;
    fetch_opcode(run.payload);
  }
}

}  // namespace

// A large mapped old file's copies wait on memory most: the crew's threads
// wait side by side. Only over a long run of commands at hand, as a mapped
// payload holds: a compressed one comes in pieces, whose decoding threads
// the crew would slow, and every piece would end a region.
void run_edit_commands(RunState& run) {
  constexpr uint64_t kCrewFrom = 4 << 20;  // smaller ones run faster without
  constexpr size_t kLeastCommands = 1 << 20;
  if (!run.source.is_open() || !run.target.is_open()) return;
  bool large = run.source.view().size >= kCrewFrom && run.payload.commands.available() >= kLeastCommands;
  if (large && run.copy_crew.ready()) return run_with_crew(run);
  if (!run.payload.replace_differences) return run_in_turn<Batch>(run);
  switch (run.payload.difference_kind) {
    case DifferenceKind::Subtracted: return run_in_turn<RebuildBatch>(run);
    case DifferenceKind::Xored: return run_in_turn<XorRebuildBatch>(run);
    case DifferenceKind::Carried: return run_in_turn<CarriedRebuildBatch>(run);
  }
}

}  // namespace haldrun
