#include "engine/files/payload.h"

#include <algorithm>

#include "engine/common/abort.h"
#include "engine/common/texts.h"
#include "engine/format/carrier.h"
#include "engine/format/envelope.h"
#include "engine/format/format.h"
#include "engine/format/payload_stamp.h"
#include "engine/packed/packed_stream.h"
#include "host/cp437.h"
#include "host/disk.h"

namespace haldrun {

PayloadStream::~PayloadStream() { close(); }

void PayloadStream::attach(host::File file) {
  file_ = std::move(file);
  auto size = file_.size();
  mapping_ = file_.map(size ? *size : 0, false);
  host::advise(mapping_, host::Access::InOrder);
  if (!mapping_ && !buffer_) buffer_ = alloc_or_abort(capacity_);
  position_at(0);
}

void PayloadStream::position_at(uint64_t offset) {
  file_offset_ = offset;
  if (mapping_) {
    uint64_t end = std::min<uint64_t>(end_offset_, mapping_.size);
    next_ = mapping_.data + std::min<uint64_t>(offset, end);
    end_ = mapping_.data + end;
    return;
  }
  next_ = end_ = buffer_.get();
}

void PayloadStream::end_at(uint64_t end) {
  end_offset_ = end;
  position_at(file_offset_);
}

void PayloadStream::decode_from(std::unique_ptr<PieceSource> source) {
  host::unmap(mapping_);
  source_ = std::move(source);
  next_ = end_ = nullptr;
}

void PayloadStream::close() {
  source_.reset();  // its decoder reads file_ until it stops
  host::unmap(mapping_);
  file_.close();
  next_ = end_ = nullptr;
}

void PayloadStream::refill() {
  if (!file_) abort_patch(texts::kUnopenedRead);
  if (source_) {
    if (!source_->next_piece(next_, end_)) abort_patch(texts::kReadError);
    return;
  }
  if (mapping_) abort_patch(texts::kReadError);  // the mapping ends where the payload does
  if (file_offset_ >= end_offset_) abort_patch(texts::kReadError);
  long n = file_.read_at(buffer_.get(), size_t(std::min<uint64_t>(capacity_, end_offset_ - file_offset_)), file_offset_);
  if (n <= 0) abort_patch(texts::kReadError);
  file_offset_ += uint64_t(n);
  next_ = buffer_.get();
  end_ = next_ + n;
}

void capture_own_path(PayloadReader& payload) {
  auto path = host::own_executable_path();
  if (!path) abort_patch(texts::kCouldntOpen, {"/proc/self/exe"});
  payload.own_path = *path;
}

namespace {

// A modelled payload's operands part holds the names' frame and then the
// operands': parts that do not fit are left empty, and the envelope's
// CRC refuses the payload before any command.
void split_operand_part(const host::File& file, PackedDataParts& parts) {
  uint8_t first[kNamesLengthSize] = {};
  size_t want = std::min<size_t>(parts.operands.size, kNamesLengthSize);
  if (file.read_at(first, want, parts.operands.offset) != long(want)) want = 0;
  OperandFrames f = operand_frames(first, want < kNamesLengthSize ? 0 : parts.operands.size);
  uint64_t start = parts.operands.offset;
  parts.names = {start + f.names_offset, uint32_t(f.names_size)};
  parts.operands = {start + f.operands_offset, uint32_t(f.operands_size)};
}

host::File open_own_file(const std::string& path) {
  host::File file = host::open_for_reading(path);
  if (!file) {
    // The message is CP437; show what of the host's UTF-8 path it can spell.
    auto shown = host::utf8_to_cp437(path);
    abort_patch(texts::kCouldntOpen, {shown ? *shown : path});
  }
  return file;
}

struct FoundPayload {
  PayloadExtent extent;
  uint64_t start;  // of the data stream, packed or not
  uint64_t end;    // behind the trailer or envelope
};

// The payload at the end of the file, or before a signed program's
// certificate table; a trailer or envelope whose lengths do not fit the
// bytes before it is a read error before any command runs.
FoundPayload locate_payload(const host::File& file) {
  auto size = file.size();
  if (!size) abort_patch(texts::kReadError);
  uint64_t end = payload_end(read_at_of(file), *size);
  uint8_t tail[kEnvelopeSize];
  size_t tail_size = size_t(std::min<uint64_t>(end, kEnvelopeSize));
  if (file.read_at(tail, tail_size, end - tail_size) != long(tail_size)) abort_patch(texts::kReadError);
  PayloadExtent extent = find_payload(tail, tail_size, end);
  if (extent.kind == PayloadKind::None) abort_patch(texts::kReadError);
  return {extent, end - extent.length, end};
}

// The CRC of span bytes from start, which must be crc, or a read error.
// They are read in place where the file is mapped (on this thread: under a
// loaded machine, threads of its own would wait longer than they save);
// else in pieces, whose pages are read again by the run, from the cache.
void check_crc(PayloadStream& stream, uint64_t start, uint64_t span, uint32_t crc) {
  stream.position_at(start);
  if (stream.available() >= span) {
    if (crc_extend(0, stream.cursor(), size_t(span)) != crc) abort_patch(texts::kReadError);
    return;
  }
  constexpr size_t kCrcRead = 256 << 10;  // a read of the check, where the file is not mapped
  auto buffer = alloc_or_abort(kCrcRead);
  uint32_t sum = 0;
  for (uint64_t done = 0; done < span;) {
    size_t want = size_t(std::min<uint64_t>(kCrcRead, span - done));
    long n = stream.file().read_at(buffer.get(), want, start + done);
    if (n <= 0) abort_patch(texts::kReadError);
    sum = crc_extend(sum, buffer.get(), size_t(n));
    done += uint64_t(n);
  }
  if (sum != crc) abort_patch(texts::kReadError);
}

// A plain payload with a stamp record is read whole once before any
// command runs, as a compressed one is for its envelope's CRC: damage
// anywhere in it, its trailer or the record is then a read error before
// anything is written. One without a record runs unchecked.
void check_plain_stamp(PayloadStream& stream, const FoundPayload& found) {
  StampedSpan stamped = find_payload_stamp(read_at_of(stream.file()), found.start, found.end);
  if (stamped.state == StampedSpan::Damaged) abort_patch(texts::kReadError);
  if (stamped.state == StampedSpan::Stamped) check_crc(stream, found.start, stamped.stamp.length, stamped.stamp.crc);
}

// A build without a decoder reads plain payloads only.
void decode_from(PayloadStream& stream, std::unique_ptr<PieceSource> source) {
  if (!source) abort_patch(texts::kReadError);
  stream.decode_from(std::move(source));
}

}  // namespace

void open_payload(PayloadReader& p, const std::string& path) {
  if (p.data.is_open()) abort_patch(texts::kCloseFirst);
  p.data.attach(open_own_file(path));
  p.commands.attach(open_own_file(path));
  FoundPayload found = locate_payload(p.data.file());
  p.data.end_at(found.end);
  p.commands.end_at(found.end);
  if (found.extent.kind == PayloadKind::Plain) {
    check_plain_stamp(p.data, found);
    p.commands.position_at(found.start + found.extent.trailer.datalen);
    p.data.position_at(found.start);
  } else {
    const Envelope& e = found.extent.envelope;
    // Its envelope's CRC covers it whole, so it needs no stamp record. The
    // decoders start at once, and the check runs while they do; no
    // byte of theirs is read before it passes.
    PackedLayout layout{{found.start + commands_offset(e), e.packed_commands},
                        {{found.start, e.packed_operands},
                         {found.start + seeks_offset(e), e.packed_seeks},
                         {found.start + literals_offset(e), e.packed_literals}},
                        e.command_length,
                        e.data_length,
                        e.deal,
                        e.filtered,
                        e.modelled};
    if (e.modelled) split_operand_part(p.data.file(), layout.data);
    PackedStreams streams = decode_streams(p.commands.file(), p.data.file(), layout);
    check_crc(p.data, found.start, crc_span(e), e.crc);
    decode_from(p.commands, std::move(streams.commands));
    decode_from(p.data, std::move(streams.data));
    p.replace_differences = e.differences;
    p.difference_kind = e.difference_kind;
  }
  fetch_opcode(p);
}

void close_payload(PayloadReader& p) {
  if (!p.data.is_open()) abort_patch(texts::kNotOpen);
  // The command stream's decoder may read the data file too (it is the
  // join's): it stops before that file closes.
  p.commands.close();
  p.data.close();
}

uint8_t read_u8(PayloadReader& payload) { return payload.data.read_byte(); }

uint32_t read_u16be(PayloadReader& payload) {
  uint32_t high = read_u8(payload);
  return high << 8 | read_u8(payload);
}

uint32_t read_u32le(PayloadReader& payload) {
  uint32_t v = read_u8(payload);
  v |= uint32_t(read_u8(payload)) << 8;
  v |= uint32_t(read_u8(payload)) << 16;
  return v | uint32_t(read_u8(payload)) << 24;
}

std::string read_string(PayloadReader& payload) {
  std::string text;
  for (;;) {
    uint8_t b = read_u8(payload);
    if (b == 0) return text;
    if (text.size() == kMaxStringLength) abort_patch(texts::kStringTooLong);
    text += char(b);
  }
}

void fetch_opcode(PayloadReader& payload) { payload.current_opcode = payload.commands.read_byte(); }

}  // namespace haldrun
