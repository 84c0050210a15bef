// Walks a payload's commands without running them, in step with the data
// stream, by the operand layouts of kOpcodeInfo.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/envelope.h"
#include "engine/format/format.h"
#include "engine/format/payload_stamp.h"

namespace haldrun::pack {

// A file's payload, found from its end as the installer finds it: file
// holds the streams and the trailer, not the program in front of them; of
// a compressed payload, both streams decoded, and nothing after them.
struct PayloadImage {
  std::vector<uint8_t> file;
  Trailer trailer{};    // of a compressed payload, its decoded lengths
  size_t data_end = 0;  // where data reads stop: a plain payload's run on to the file's end
  size_t command_start = 0;
  std::optional<Envelope> envelope;  // a compressed payload's
  std::vector<uint8_t> filters;      // its targets' literal filters, one per OP_OPEN_TARGET, where it has them
  StampedSpan stamped;               // a plain payload's stamp record
  PayloadStamp found_stamp;          // the plain payload's own stamp, when stamped
  // Whether the installer would refuse the payload before its first
  // command: a record that does not match it.
  bool stamp_refused() const {
    return stamped.state == StampedSpan::Damaged ||
           (stamped.state == StampedSpan::Stamped && found_stamp != stamped.stamp);
  }
};

// Throws PackError when the file is too short, its trailer or envelope does
// not fit, or its compressed streams are damaged. A stamp record that does
// not match is left for the caller to judge (stamp_refused).
PayloadImage load_payload(const std::string& path);

// The PackError for a payload whose stamp record refuses it.
[[noreturn]] void refuse_stamp(const PayloadImage& image, const std::string& path);

struct Command {
  size_t index = 0;  // 0 for the first command
  uint8_t opcode = 0;
  std::vector<std::string> strings;  // CP437, in reading order (names included)
  std::vector<uint32_t> numbers;     // u8, u16 and u32 operands, in reading order
  uint32_t count = 0;                // edit opcodes: the byte count
  std::span<const uint8_t> literals;
};

class CommandWalker {
 public:
  explicit CommandWalker(const PayloadImage& image);
  // The next command, or nullopt at OP_END. Reads run on past a plain
  // stream's recorded end as the installer's do; the physical end of the file or an
  // unknown opcode is a PackError naming the command.
  std::optional<Command> next();

 private:
  struct OperandReader;
  uint8_t data_byte(const Command& c);
  std::string data_string(const Command& c);
  [[noreturn]] void damaged(const Command& c, const std::string& what) const;

  const PayloadImage& image_;
  size_t data_ = 0, command_ = 0, index_ = 0;
};

// A file's stamp for a reader: "length N crc 0x0000ABCD", or with
// between = ", " for a sentence.
std::string stamp_text(uint64_t length, uint32_t crc, std::string_view between = " ");

// A CP437 string for a terminal: UTF-8, quoted; a line end is written \n,
// a quote \", and every other control byte as its code-page glyph.
std::string quoted(const std::string& cp437);

// The file names among a command's strings: every string of the commands
// that name files, but the message of OP_FIND_SOURCE.
std::vector<std::string> file_names(const Command& c);

// The first of a command's file names that would lead outside the game
// directory, or nullopt.
std::optional<std::string> name_outside(const Command& c);

}  // namespace haldrun::pack
