// The command loop's decoder: edit commands decoded in place from the
// buffers of both streams, a batch of pieces at a time, with no call and no
// branch on a command's kind. A copy of a decoder decodes the same commands
// again, which is how the copy crew's threads find their pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/piece.h"
#include "engine/source_file.h"

namespace haldrun {

struct RunState;

constexpr size_t kBatch = 64;

struct Batch {
  Piece pieces[kBatch];
  size_t used = 0;
};

// Decodes batches from the buffers of both streams, keeping its own cursors
// and source position until commit.
class Decoder {
 public:
  // prefetch: ask memory for each copy's source bytes as it is decoded.
  Decoder(RunState& run, bool prefetch);

  enum class End {
    ToHandler,  // op is left to its handler
    Batch,      // the batch is full, or the limit met; op is the next to decode
    Drained,    // the command buffer ran out after a command
  };
  struct Result {
    End end;
    uint8_t next;
  };
  // Decodes from op on into batch, at most limit commands.
  Result decode(uint8_t op, Batch& batch, uint64_t limit = UINT64_MAX);
  // Commands decoded so far.
  uint64_t commands() const { return commands_; }
  void prefetch(bool on) { prefetch_ = on; }
  // Moves the streams and the source to where the decoding got.
  void commit(RunState& run) const;

 private:
  bool decode_one(uint8_t op, Batch& batch);

  bool prefetch_;
  const uint8_t* next_command_;
  const uint8_t* commands_end_;
  const uint8_t* next_data_;
  const uint8_t* data_end_;
  SourceFile::Window window_;
  uint64_t position_;
  uint64_t commands_ = 0;
};

}  // namespace haldrun
