/*
 * Holds the table of what each opcode reads from the data stream, and the test that keeps payload
 * names inside the game directory. A row's position is its opcode, so rows must follow the enum's
 * order. Each row's last number must match its operand list, because unused slots are zero and
 * would read as Operand::String.
 */
#include "engine/format/format.h"

#include "host/ascii.h"

namespace haldrun {

namespace {
using O = Operand;
}  // namespace

// Count: the class's count operand (u8 or u16be, none for classes 1 and 2).
// Literals: as many literal bytes as the count says.
const OpcodeInfo kOpcodeInfo[kOpcodeCount] = {
    {"OP_END", {}, 0},
    {"OP_MESSAGE", {O::String}, 1},
    {"OP_OPEN_TARGET", {O::String, O::U32}, 2},
    {"OP_CLOSE_TARGET", {O::U32, O::U32}, 2},
    {"OP_OPEN_SOURCE", {O::String}, 1},
    {"OP_CLOSE_SOURCE", {}, 0},
    {"OP_INSTALL", {O::String, O::String}, 2},
    {"OP_FIND_SOURCE", {O::String, O::Names}, 2},
    {"OP_NEED_SPACE", {O::U32}, 1},
    {"OP_CHECK_SOURCE", {O::String, O::U32, O::U32, O::U32, O::U32}, 5},
    {"OP_ADD_1", {O::Literals}, 1},
    {"OP_ADD_2", {O::Literals}, 1},
    {"OP_ADD_SHORT", {O::Count, O::Literals}, 2},
    {"OP_ADD_LONG", {O::Count, O::Literals}, 2},
    {"OP_COPY_1", {}, 0},
    {"OP_COPY_2", {}, 0},
    {"OP_COPY_SHORT", {O::Count}, 1},
    {"OP_COPY_LONG", {O::Count}, 1},
    {"OP_SKIP_1", {}, 0},
    {"OP_SKIP_2", {}, 0},
    {"OP_SKIP_SHORT", {O::Count}, 1},
    {"OP_SKIP_LONG", {O::Count}, 1},
    {"OP_BACK_1", {}, 0},
    {"OP_BACK_2", {}, 0},
    {"OP_BACK_SHORT", {O::Count}, 1},
    {"OP_BACK_LONG", {O::Count}, 1},
    {"OP_REPLACE_1", {O::Literals}, 1},
    {"OP_REPLACE_2", {O::Literals}, 1},
    {"OP_REPLACE_SHORT", {O::Count, O::Literals}, 2},
    {"OP_REPLACE_LONG", {O::Count, O::Literals}, 2},
    {"OP_SEEK_FORWARD", {O::U32}, 1},
    {"OP_SEEK_BACK", {O::U32}, 1},
};

bool name_stays_inside(std::string_view name) {
  auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  // An empty name passes every test here.
  if (!name.empty() && is_separator(name[0])) return false;
  bool letter = !name.empty() && host::ascii_lower(name[0]) >= 'a' && host::ascii_lower(name[0]) <= 'z';
  // "D:x" is refused as well as "D:\x", since both name a drive.
  if (letter && name.size() >= 2 && name[1] == ':') return false;
  size_t start = 0;
  // Equality lets a trailing separator's empty last component through the loop, harmlessly; the
  // next start is then past the end.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    // Whole components are compared and nothing is resolved: "a/../b" is refused, while "a..b" and
    // "..." pass.
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace haldrun
