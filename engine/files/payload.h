// The payload behind the program image: data stream, command stream and an
// 8-byte trailer (u32le cmdlen, u32le datalen) at the very end of the file,
// or both streams compressed in an envelope (engine/format/envelope.h). A
// plain payload's stamp record (engine/format/payload_stamp.h) or an
// envelope's CRC is checked before the first command. Each stream is read
// front to back through a handle and buffer of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/format/replace_difference.h"
#include "engine/format/piece_source.h"
#include "host/disk.h"

namespace haldrun {

// One read handle on the payload file. Reads run on to the payload's end
// (the file's, or a signed program's certificate table's), past the
// stream's recorded length. The file is mapped where the
// system allows, and the mapping is then the stream's buffer; else the
// stream reads it into a buffer of its own. A compressed stream is read
// from its decoder's pieces instead, and ends where it does.
class PayloadStream {
 public:
  explicit PayloadStream(size_t buffer_size) : capacity_(buffer_size) {}
  ~PayloadStream();
  PayloadStream(const PayloadStream&) = delete;
  PayloadStream& operator=(const PayloadStream&) = delete;

  bool is_open() const { return bool(file_); }
  void attach(host::File file);
  const host::File& file() const { return file_; }
  void position_at(uint64_t offset);
  // Where reads stop: the payload's end.
  void end_at(uint64_t end);
  void decode_from(std::unique_ptr<PieceSource> source);
  void close();

  // One byte; "read error on patch file" at the physical end.
  uint8_t read_byte() {
    if (next_ == end_) refill();
    return *next_++;
  }
  // The next byte, left to be read; "read error on patch file" at the
  // physical end.
  uint8_t peek_byte() {
    if (next_ == end_) refill();
    return *next_;
  }
  // The bytes at hand, for the command loop to decode in place; skip moves
  // past those it took.
  const uint8_t* cursor() const { return next_; }
  size_t available() const { return size_t(end_ - next_); }
  void skip(size_t size) { next_ += size; }

  // Hands size bytes to sink(const uint8_t*, size_t) in buffer-sized pieces.
  template <typename Sink>
  void read_bytes(uint32_t size, Sink&& sink) {
    while (size > 0) {
      if (next_ == end_) refill();
      size_t piece = std::min<size_t>(size, size_t(end_ - next_));
      sink(next_, piece);
      next_ += piece;
      size -= uint32_t(piece);
    }
  }

 private:
  void refill();

  host::File file_;
  host::MappedFile mapping_;
  std::unique_ptr<PieceSource> source_;
  size_t capacity_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t file_offset_ = 0;  // of the byte after the buffered ones
  uint64_t end_offset_ = UINT64_MAX;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

struct PayloadReader {
  // The streams' buffers where the file is not mapped: the data stream
  // carries the literals, most of a payload's bytes.
  static constexpr size_t kDataBuffer = 1 << 20;
  static constexpr size_t kCommandBuffer = 64 << 10;
  PayloadStream data{kDataBuffer};
  PayloadStream commands{kCommandBuffer};
  uint8_t current_opcode = 0;
  // The REPLACE literals are differences against the old bytes
  // (replace_difference.h): a compressed payload whose envelope says so.
  bool replace_differences = false;
  DifferenceKind difference_kind = DifferenceKind::Subtracted;
  std::string own_path;  // host path of the file that carries the payload
};

// The running program's own file becomes the payload's path.
void capture_own_path(PayloadReader& payload);

void open_payload(PayloadReader& payload, const std::string& path);
void close_payload(PayloadReader& payload);

uint8_t read_u8(PayloadReader& payload);
uint32_t read_u16be(PayloadReader& payload);
uint32_t read_u32le(PayloadReader& payload);
// At most 127 bytes before the NUL; longer is an error.
std::string read_string(PayloadReader& payload);
void fetch_opcode(PayloadReader& payload);

}  // namespace haldrun
