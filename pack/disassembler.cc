#include "pack/disassembler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "engine/format/carrier.h"
#include "engine/format/operand_walk.h"
#include "engine/format/payload_packer.h"
#include "host/disk.h"
#include "host/text_out.h"
#include "pack/pack_error.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

namespace {

// size bytes of the file from offset on, or a PackError naming it.
std::vector<uint8_t> read_span(const host::File& file, const std::string& path, uint64_t offset, size_t size) {
  std::vector<uint8_t> bytes(size);
  // One read may give fewer bytes than asked for, so the loop goes on from done until size is
  // reached.
  for (size_t done = 0; done < size;) {
    long n = file.read_at(bytes.data() + done, size - done, offset + done);
    if (n <= 0) {
      if (n < 0) fail("cannot read", path);
      throw PackError("cannot read '" + path + "': " + host::error_text(EIO));  // it ended early
    }
    done += size_t(n);
  }
  return bytes;
}

}  // namespace

// Only the trailer and the streams it describes are read, never the
// program image in front of them.
PayloadImage load_payload(const std::string& path) {
  refuse_unless_regular(path);
  host::File file = host::open_for_reading(path);
  if (!file) fail("cannot open", path);
  uint64_t size = payload_end(read_at_of(file), file.size().value_or(0));
  if (size < kTrailerSize) {
    throw PackError("'" + path + "' is too short to carry a payload");
  }
  size_t tail_size = size_t(std::min<uint64_t>(size, kEnvelopeSize));
  std::vector<uint8_t> tail = read_span(file, path, size - tail_size, tail_size);
  PayloadExtent found = find_payload(tail.data(), tail.size(), size);
  if (found.kind == PayloadKind::None) {
    Trailer t = decode_trailer(tail.data() + tail_size - kTrailerSize);
    throw PackError("'" + path + "' carries no payload: its trailer asks for " +
                    std::to_string(payload_length(t) - kTrailerSize) + " bytes of streams in a file of " +
                    std::to_string(size));
  }
  PayloadImage image;
  image.file = read_span(file, path, size - found.length, size_t(found.length));
  if (found.kind == PayloadKind::Packed) {
    const Envelope& e = found.envelope;
    image.file = unpack_streams(image.file, e, &image.filters);
    image.envelope = e;
    image.trailer = {e.command_length, e.data_length};
    image.data_end = e.data_length;
  } else {
    image.trailer = found.trailer;
    image.data_end = image.file.size();
    image.stamped = find_payload_stamp(read_at_of(file), size - found.length, size);
    if (image.stamped.state == StampedSpan::Stamped)
      image.found_stamp = {image.file.size(), crc_extend(0, image.file.data(), image.file.size())};
  }
  image.command_start = image.trailer.datalen;
  return image;
}

void refuse_stamp(const PayloadImage& image, const std::string& path) {
  std::string why = image.stamped.state == StampedSpan::Damaged
                        ? "its stamp record is damaged or does not place the payload its trailer does"
                        : "the payload has " + stamp_text(image.found_stamp.length, image.found_stamp.crc) +
                              ", its stamp record says " +
                              stamp_text(image.stamped.stamp.length, image.stamped.stamp.crc);
  throw PackError("'" + path + "' is damaged: " + why + "; the installer stops with \"read error on patch file\"");
}

// Only a reference to image is kept, so image must outlive the walker and also the literals of the
// commands it gives out.
CommandWalker::CommandWalker(const PayloadImage& image) : image_(image), data_(0), command_(image.command_start) {}

void CommandWalker::damaged(const Command& c, const std::string& what) const {
  // The name table ends at kOpcodeCount, so an unknown opcode must not index it. Commands count
  // from 1 here: index 0 is "command 1".
  std::string name = c.opcode < kOpcodeCount ? kOpcodeInfo[c.opcode].name : "an opcode";
  throw PackError("damaged payload: " + what + " in " + name + ", command " + std::to_string(c.index + 1));
}

uint8_t CommandWalker::data_byte(const Command& c) {
  if (data_ >= image_.data_end) damaged(c, "the file ends");
  return image_.file[data_++];
}

std::string CommandWalker::data_string(const Command& c) {
  std::string s;
  // The terminating zero is consumed but not stored, which leaves data_ at the next operand.
  for (uint8_t b; (b = data_byte(c)) != 0;) s += char(b);
  if (s.size() > kMaxStringLength) damaged(c, "a string longer than 127 bytes");
  return s;
}

// A command's operands into it, as walk_operands lays them out: the
// numbers (u8, u16 and u32, the seeks' amounts and a name list's number)
// and the strings in reading order.
struct CommandWalker::OperandReader {
  CommandWalker& walker;
  Command& c;

  uint32_t big_endian(size_t n) {
    uint32_t value = 0;
    for (size_t k = 0; k < n; ++k) value = value << 8 | walker.data_byte(c);
    return value;
  }
  uint32_t fixed(size_t n) {
    uint32_t value;
    if (n == 4) {  // the u32 operands are little-endian
      uint8_t b[4];
      for (uint8_t& x : b) x = walker.data_byte(c);
      value = decode_u32le(b);
    } else {
      value = big_endian(n);
    }
    c.numbers.push_back(value);
    return value;
  }
  void seek() { fixed(4); }
  uint32_t count(size_t n) { return big_endian(n); }
  uint32_t names() {
    uint32_t n = walker.data_byte(c);
    c.numbers.push_back(n);
    if (n > kMaxFindSourceNames) walker.damaged(c, "more than 3 names");
    return n;
  }
  void string() { c.strings.push_back(walker.data_string(c)); }
  void literals(uint32_t count) {
    if (walker.image_.data_end - walker.data_ < count) walker.damaged(c, "the file ends inside the literal bytes");
    c.literals = std::span(walker.image_.file).subspan(walker.data_, count);
    walker.data_ += count;
  }
};

std::optional<Command> CommandWalker::next() {
  Command c;
  c.index = index_++;
  if (command_ >= image_.file.size()) damaged(c, "the file ends before OP_END");
  c.opcode = image_.file[command_++];
  if (c.opcode == OP_END) return std::nullopt;
  if (c.opcode >= kOpcodeCount) damaged(c, "unknown opcode " + std::to_string(c.opcode));
  OperandReader reader{*this, c};
  c.count = walk_operands(c.opcode, reader);
  return c;
}

std::string stamp_text(uint64_t length, uint32_t crc, std::string_view between) {
  char crc_text[16];
  std::snprintf(crc_text, sizeof crc_text, "0x%08X", crc);
  return "length " + std::to_string(length) + std::string(between) + "crc " + crc_text;
}

std::string quoted(const std::string& cp437) {
  std::string out = "\"";
  for (char ch : cp437) {
    if (ch == '\n') out += "\\n";
    else if (ch == '"') out += "\\\"";
    else out += host::glyph_utf8(uint8_t(ch));
  }
  return out + "\"";
}

std::vector<std::string> file_names(const Command& c) {
  switch (c.opcode) {
    case OP_OPEN_TARGET:
    case OP_OPEN_SOURCE:
    case OP_INSTALL:
    case OP_CHECK_SOURCE: return c.strings;
    // The first string is the message. The min keeps the start within the list when there are no
    // strings.
    case OP_FIND_SOURCE: return {c.strings.begin() + std::min<size_t>(1, c.strings.size()), c.strings.end()};
    default: return {};
  }
}

std::optional<std::string> name_outside(const Command& c) {
  for (const std::string& name : file_names(c))
    if (!name_stays_inside(name)) return name;
  return std::nullopt;
}

}  // namespace haldrun::pack
