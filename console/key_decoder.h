// What a terminal's input bytes stand for as BIOS keys: a pure function over
// bytes, so that every sequence can be checked from a table.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace haldrun::console {

struct DecodedKey {
  enum class Status { done, need_more };
  Status status = Status::done;
  // The bytes read_key hands out, one per call: a character code, or 0 and
  // a scan code for an extended key. Empty when the input is dropped (a
  // character code page 437 lacks, a sequence no BIOS key matches).
  std::string keys;
  size_t consumed = 0;  // input bytes taken; 0 with need_more
};

// Decodes the key at the front of input (not empty). more_may_follow is
// false once the escape delay has passed or the input has ended: a sequence
// still incomplete then is a lone Escape, and the bytes after it are keys
// of their own.
DecodedKey decode_key(std::string_view input, bool more_may_follow);

}  // namespace haldrun::console
