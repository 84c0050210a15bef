/*
 * Feeds a run with the bytes of its payload, held as a data stream and a command stream near the
 * end of one file. Opening attaches each stream to its own handle, finds both starts from the
 * trailer and fetches the first opcode; the typed readers then draw on the data stream and
 * fetch_opcode on the command stream. A stream serves bytes from a mapping of the file, or from a
 * buffer refilled by offset where there is no mapping. One payload is open at a time, and failures
 * abort the patch.
 */
#include "engine/payload.h"

#include <algorithm>

#include "engine/format.h"
#include "engine/report.h"
#include "engine/run_state.h"
#include "engine/texts.h"
#include "host/cp437.h"
#include "host/disk.h"

namespace haldrun {

PayloadStream::~PayloadStream() { close(); }

void PayloadStream::attach(host::File file) {
  file_ = std::move(file);
  auto size = file_.size();
  mapping_ = file_.map(size ? *size : 0, false);
  host::advise(mapping_, host::Access::InOrder);
  // The buffer is made only when mapping fails, and is kept for a later attach.
  if (!mapping_ && !buffer_) buffer_ = alloc_or_abort(capacity_);
  position_at(0);
}

// In a mapping, an offset past the end is clamped and leaves nothing to read. With the buffer the
// window is emptied, since its bytes belong to the old position, and the next refill reads from
// file_offset_.
void PayloadStream::position_at(uint64_t offset) {
  file_offset_ = offset;
  if (mapping_) {
    next_ = mapping_.data + std::min<uint64_t>(offset, mapping_.size);
    end_ = mapping_.data + mapping_.size;
    return;
  }
  next_ = end_ = buffer_.get();
}

void PayloadStream::close() {
  host::unmap(mapping_);
  file_.close();
  next_ = end_ = nullptr;
}

void PayloadStream::refill() {
  if (!file_) abort_patch(texts::kUnopenedRead);
  if (mapping_) abort_patch(texts::kReadError);  // the mapping ends where the file does
  long n = file_.read_at(buffer_.get(), capacity_, file_offset_);
  if (n <= 0) abort_patch(texts::kReadError);
  file_offset_ += uint64_t(n);
  next_ = buffer_.get();
  end_ = next_ + n;
}

void capture_own_path(RunState& run) {
  auto path = host::own_executable_path();
  if (!path) abort_patch(texts::kCouldntOpen, {"/proc/self/exe"});
  run.payload.own_path = *path;
}

namespace {

host::File open_own_file(const std::string& path) {
  host::File file = host::open_for_reading(path);
  if (!file) {
    // The message is CP437; show what of the host's UTF-8 path it can spell.
    auto shown = host::utf8_to_cp437(path);
    abort_patch(texts::kCouldntOpen, {shown ? *shown : path});
  }
  return file;
}

struct StreamStarts {
  uint64_t data;
  uint64_t commands;
};

// Both streams, measured from the end; a trailer whose lengths do not fit
// the file is a read error before any command runs.
StreamStarts locate_streams(const host::File& file) {
  auto size = file.size();
  uint8_t bytes[kTrailerSize];
  if (!size || *size < kTrailerSize ||
      file.read_at(bytes, kTrailerSize, *size - kTrailerSize) != long(kTrailerSize))
    abort_patch(texts::kReadError);
  Trailer t = decode_trailer(bytes);
  uint64_t payload = payload_length(t);
  // Without this check the unsigned subtraction below would wrap to a huge offset. For a 1000-byte
  // file with a payload length of 300 and a datalen of 200, data starts at 700 and commands at
  // 900.
  if (payload > *size) abort_patch(texts::kReadError);
  return {*size - payload, *size - payload + t.datalen};
}

}  // namespace

void open_payload(RunState& run, const std::string& path) {
  PayloadReader& p = run.payload;
  if (p.data.is_open()) abort_patch(texts::kCloseFirst);
  p.data.attach(open_own_file(path));
  p.commands.attach(open_own_file(path));
  StreamStarts starts = locate_streams(p.data.file());
  p.commands.position_at(starts.commands);
  p.data.position_at(starts.data);
  // Needs the command stream already positioned, as it takes the byte found there.
  fetch_opcode(run);
}

void close_payload(RunState& run) {
  PayloadReader& p = run.payload;
  if (!p.data.is_open()) abort_patch(texts::kNotOpen);
  p.data.close();
  p.commands.close();
}

uint8_t read_u8(RunState& run) { return run.payload.data.read_byte(); }

uint32_t read_u16be(RunState& run) {
  // Read in a statement of its own, because the operands of | have no fixed order of evaluation.
  // Bytes 12 34 (hex) give 0x1234.
  uint32_t high = read_u8(run);
  return high << 8 | read_u8(run);
}

uint32_t read_u32le(RunState& run) {
  uint32_t v = read_u8(run);
  v |= uint32_t(read_u8(run)) << 8;
  v |= uint32_t(read_u8(run)) << 16;
  return v | uint32_t(read_u8(run)) << 24;
}

std::string read_string(RunState& run) {
  std::string text;
  for (;;) {
    uint8_t b = read_u8(run);
    if (b == 0) return text;
    // Tested after the terminator, so a string of exactly kMaxStringLength bytes is accepted if a
    // zero follows.
    if (text.size() == kMaxStringLength) abort_patch(texts::kStringTooLong);
    text += char(b);
  }
}

void fetch_opcode(RunState& run) { run.payload.current_opcode = run.payload.commands.read_byte(); }

}  // namespace haldrun
