// In a compressed payload whose envelope says so, the literals of the
// REPLACE commands travel as their difference against the old bytes they
// replace: the old byte under the source position, 0xFF at or past the old
// file's end, as a copy there would give. Where the new file follows the
// old one with a few bytes changed, the differences are mostly zeros and a
// few repeating values, which pack to almost nothing. The difference is a
// subtraction, byte by byte or, where the envelope says so, of the
// REPLACE's bytes as one little-endian number (the carry of each byte's
// sum going into the next), or an exclusive or: numbers that moved by the
// same amount (code's addresses) subtract to the same bytes, whole where
// the amount is past a byte's, flags that turned (a table's bits) xor to
// the same bytes. Defined here for haldrun-pack and the installer alike.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace haldrun {

// The byte a copy gives at or past the old file's end.
constexpr uint8_t kPastOldEnd = 0xFF;

enum class DifferenceKind : uint8_t {
  Subtracted,  // byte by byte, modulo 256
  Xored,
  Carried,  // the REPLACE's bytes as one little-endian number
};

// One byte of a REPLACE's differences, and back. Carried, the carry out of
// the byte before comes in (0 at the REPLACE's first byte) and this byte's
// goes out; the other kinds leave it.
constexpr uint8_t replace_difference(DifferenceKind kind, uint8_t new_byte, uint8_t old_byte, unsigned& carry) {
  if (kind == DifferenceKind::Xored) return uint8_t(new_byte ^ old_byte);
  if (kind == DifferenceKind::Subtracted) return uint8_t(new_byte - old_byte);
  auto difference = uint8_t(new_byte - old_byte - carry);
  carry = (difference + old_byte + carry) >> 8;
  return difference;
}
constexpr uint8_t rebuilt_byte(DifferenceKind kind, uint8_t difference, uint8_t old_byte, unsigned& carry) {
  if (kind == DifferenceKind::Xored) return uint8_t(difference ^ old_byte);
  if (kind == DifferenceKind::Subtracted) return uint8_t(difference + old_byte);
  unsigned sum = difference + old_byte + carry;
  carry = sum >> 8;
  return uint8_t(sum);
}
// A byte of the kinds that need no carry.
constexpr uint8_t replace_difference(DifferenceKind kind, uint8_t new_byte, uint8_t old_byte) {
  unsigned none = 0;
  return replace_difference(kind, new_byte, old_byte, none);
}
constexpr uint8_t rebuilt_byte(DifferenceKind kind, uint8_t difference, uint8_t old_byte) {
  unsigned none = 0;
  return rebuilt_byte(kind, difference, old_byte, none);
}

// Carried bytes eight at a time: read little-endian, a word's sum is the
// eight bytes' sums with the carry run through them. Writes all eight.
inline unsigned add_carried_word(uint8_t* to, const uint8_t* differences, const uint8_t* old, unsigned carry) {
  uint64_t d, o, sum;
  std::memcpy(&d, differences, 8);
  std::memcpy(&o, old, 8);
  bool first = __builtin_add_overflow(d, o, &sum);
  bool second = __builtin_add_overflow(sum, uint64_t(carry), &sum);
  std::memcpy(to, &sum, 8);
  return unsigned(first | second);
}
constexpr bool kWordsCarry = std::endian::native == std::endian::little;

// to[i] = the byte rebuilt from differences[i] over old[i]; old null: past
// the old file's end. A piece of a REPLACE takes the carry the piece
// before it left, and gives its own. Each kind a loop of its own, so the
// two without a carry are vectorised.
inline unsigned rebuild_bytes(DifferenceKind kind, uint8_t* to, const uint8_t* differences, const uint8_t* old,
                              size_t count, unsigned carry = 0) {
  if (kind == DifferenceKind::Carried && old && kWordsCarry) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) carry = add_carried_word(to + i, differences + i, old + i, carry);
    for (; i < count; ++i) to[i] = rebuilt_byte(kind, differences[i], old[i], carry);
  } else if (kind == DifferenceKind::Carried || !old) {
    for (size_t i = 0; i < count; ++i) to[i] = rebuilt_byte(kind, differences[i], old ? old[i] : kPastOldEnd, carry);
  } else if (kind == DifferenceKind::Xored) {
    for (size_t i = 0; i < count; ++i) to[i] = uint8_t(differences[i] ^ old[i]);
  } else {
    for (size_t i = 0; i < count; ++i) to[i] = uint8_t(differences[i] + old[i]);
  }
  return carry;
}

}  // namespace haldrun

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace haldrun {

// An old file's bytes, by the name OP_OPEN_SOURCE gives it. Throws
// std::runtime_error for a name it does not know.
using OldFileBytes = std::function<std::span<const uint8_t>(const std::string& name)>;

// The bare plain payload with the literals of its REPLACE commands turned
// into their differences: its commands walked as the installer runs them,
// the source position moved as SourceFile moves it. Throws
// std::runtime_error for a REPLACE with no source open, or commands that
// read past the data stream.
struct CodedPayload {
  std::vector<uint8_t> bytes;
  size_t replaces = 0;  // REPLACE commands coded
  std::vector<uint8_t> replaced;  // their literals as they came out, one after another
};
CodedPayload with_replace_differences(const std::vector<uint8_t>& plain, const OldFileBytes& old_file,
                                      DifferenceKind kind = DifferenceKind::Subtracted);
// The other way: the plain payload again, from one whose REPLACE literals
// are differences. Throws as with_replace_differences.
CodedPayload with_replace_rebuilt(const std::vector<uint8_t>& coded, const OldFileBytes& old_file,
                                  DifferenceKind kind = DifferenceKind::Subtracted);

}  // namespace haldrun
