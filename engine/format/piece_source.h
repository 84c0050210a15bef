// Bytes handed over a piece at a time: a compressed stream as it is
// decoded, or bytes already in memory.
#pragma once

#include <cstdint>
#include <span>

namespace haldrun {

class PieceSource {
 public:
  virtual ~PieceSource() = default;
  // The next piece; the one before it is given up. False at the end, or
  // where the bytes are damaged.
  virtual bool next_piece(const uint8_t*& begin, const uint8_t*& end) = 0;
};

// A stream whose decoding starts when its reader is ready for it.
class StartedSource : public PieceSource {
 public:
  virtual void start() = 0;
};

// One span as one piece.
class SpanSource : public PieceSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool next_piece(const uint8_t*& begin, const uint8_t*& end) override {
    if (given_ || bytes_.empty()) return false;
    given_ = true;
    begin = bytes_.data();
    end = begin + bytes_.size();
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  bool given_ = false;
};

}  // namespace haldrun
