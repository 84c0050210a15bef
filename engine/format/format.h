// The payload format, in one place: opcodes, length classes, trailer and the
// stamp's CRC variant. The installer reads it; haldrun-pack writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace haldrun {

// A payload is  DataStream | CommandStream | trailer  at the end of a file.
// The command stream holds one opcode byte per command; every operand lives
// in the data stream, in the order the handler reads it.
enum Opcode : uint8_t {
  OP_END = 0,             // ends the command loop
  OP_MESSAGE = 1,         // string text: written to stdout (creation rule)
  OP_OPEN_TARGET = 2,     // string name, u32 unused: create name for writing
  OP_CLOSE_TARGET = 3,    // u32 length, u32 crc: close target, check its stamp
  OP_OPEN_SOURCE = 4,     // string name: open the old file, start its line
  OP_CLOSE_SOURCE = 5,    // close the old file
  OP_INSTALL = 6,         // string from, string to: move a finished file
  OP_FIND_SOURCE = 7,     // string message, u8 count, count x string name
  OP_NEED_SPACE = 8,      // u32 bytes: free space the run needs
  OP_CHECK_SOURCE = 9,    // string name, u32 old len, old crc, new len, new crc
  OP_ADD_1 = 10,          // 1 literal byte to the target
  OP_ADD_2 = 11,          // 2 literal bytes
  OP_ADD_SHORT = 12,      // u8 n: n + 3 literal bytes
  OP_ADD_LONG = 13,       // u16be n: n + 259 literal bytes
  OP_COPY_1 = 14,         // copy 1 byte from the source
  OP_COPY_2 = 15,         // copy 2 bytes
  OP_COPY_SHORT = 16,     // u8 n: copy n + 3 bytes
  OP_COPY_LONG = 17,      // u16be n: copy n + 259 bytes
  OP_SKIP_1 = 18,         // move the source forward by 1
  OP_SKIP_2 = 19,         // forward by 2
  OP_SKIP_SHORT = 20,     // u8 n: forward by n + 3
  OP_SKIP_LONG = 21,      // u16be n: forward by n + 259
  OP_BACK_1 = 22,         // move the source back by 1
  OP_BACK_2 = 23,         // back by 2
  OP_BACK_SHORT = 24,     // u8 n: back by n + 3
  OP_BACK_LONG = 25,      // u16be n: back by n + 259
  OP_REPLACE_1 = 26,      // skip 1, then 1 literal byte
  OP_REPLACE_2 = 27,      // skip 2, then 2 literal bytes
  OP_REPLACE_SHORT = 28,  // u8 n: skip n + 3, then n + 3 literal bytes
  OP_REPLACE_LONG = 29,   // u16be n: skip n + 259, then n + 259 literal bytes
  OP_SEEK_FORWARD = 30,   // u32le v: move the source by v (signed 32-bit)
  OP_SEEK_BACK = 31,      // u32le v: move the source by -v (signed 32-bit)
};

constexpr int kOpcodeCount = 32;

// Opcodes 10..29: five families of four codes, one per length class.
enum class Family : uint8_t { Add = 0, Copy, Skip, Back, Replace };
enum class LengthClass : uint8_t { One = 0, Two, Short, Long };

constexpr uint8_t kFirstEditOpcode = OP_ADD_1;
constexpr uint32_t kShortBase = 3;                      // short count = u8 + 3
constexpr uint32_t kLongBase = 259;                     // long count = u16 + 259
constexpr uint32_t kMaxShortCount = kShortBase + 0xFF;  // 258
constexpr uint32_t kMaxLongCount = kLongBase + 0xFFFF;  // 65794

constexpr uint8_t edit_opcode(Family f, LengthClass c) {
  return uint8_t(kFirstEditOpcode + 4 * uint8_t(f) + uint8_t(c));
}
constexpr bool is_family_opcode(uint8_t op) { return op >= kFirstEditOpcode && op < kFirstEditOpcode + 20; }
constexpr Family family_of(uint8_t op) { return Family((op - kFirstEditOpcode) / 4); }
constexpr LengthClass class_of(uint8_t op) { return LengthClass((op - kFirstEditOpcode) % 4); }

// The class that codes count in the fewest bytes; nullopt above 65794 or at 0.
constexpr std::optional<LengthClass> length_class_for(uint32_t count) {
  if (count == 1) return LengthClass::One;
  if (count == 2) return LengthClass::Two;
  if (count >= kShortBase && count <= kMaxShortCount) return LengthClass::Short;
  if (count >= kLongBase && count <= kMaxLongCount) return LengthClass::Long;
  return std::nullopt;
}

// Bytes the count operand takes in the data stream.
constexpr size_t count_operand_size(LengthClass c) {
  return c == LengthClass::Short ? 1 : c == LengthClass::Long ? 2 : 0;
}

// What a handler reads from the data stream, in order. Used by the
// disassembler and by tests that walk a payload without running it.
enum class Operand : uint8_t { String, U8, U16, U32, Count, Literals, Names };

struct OpcodeInfo {
  const char* name;
  Operand operands[6];
  uint8_t operand_count;
};

// Indexed by opcode, 0..31.
extern const OpcodeInfo kOpcodeInfo[kOpcodeCount];

// The trailer: the last 8 bytes of the file.
constexpr size_t kTrailerSize = 8;
struct Trailer {
  uint32_t cmdlen;   // length of the command stream
  uint32_t datalen;  // length of the data stream
};

// The bare installer ends with this in place of a trailer: lengths that no
// file fits, so with no payload attached it stops at a read error. An
// attached payload follows it; haldrun-pack knows its own installer by it.
inline constexpr uint8_t kBareInstallerEnd[kTrailerSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Strings in the data stream: at most this many bytes before their NUL.
constexpr size_t kMaxStringLength = 127;
// OP_FIND_SOURCE names at most this many files.
constexpr uint8_t kMaxFindSourceNames = 3;

// A file name in a payload is relative to the game directory and stays in
// it: no ".." component, no leading separator, no drive of its own ("D:").
// "\\" and "/" both separate components.
bool name_stays_inside(std::string_view name);

// Little- and big-endian helpers; never a cast over bytes.
inline uint32_t decode_u32le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void encode_u32le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline uint32_t decode_u16le(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline void encode_u16le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline uint64_t decode_u64le(const uint8_t* p) { return decode_u32le(p) | uint64_t(decode_u32le(p + 4)) << 32; }
inline void encode_u64le(uint8_t* p, uint64_t v) {
  encode_u32le(p, uint32_t(v));
  encode_u32le(p + 4, uint32_t(v >> 32));
}

// The trailer of the last 8 bytes of a file, and how long the payload it
// ends is: both streams and the trailer itself.
inline Trailer decode_trailer(const uint8_t* last8) { return {decode_u32le(last8), decode_u32le(last8 + 4)}; }
constexpr uint64_t payload_length(Trailer t) { return uint64_t(t.cmdlen) + t.datalen + kTrailerSize; }

// A file's identity: its length and the CRC below.
struct FileStamp {
  uint32_t length = 0;
  uint32_t crc = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp's CRC: reflected CRC-32, polynomial 0xEDB88320, initial value 0,
// no final XOR ("123456789" -> 0x2DFD2D88). Not the zlib value.
constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
uint32_t crc_extend(uint32_t crc, const void* data, size_t size);

}  // namespace haldrun
