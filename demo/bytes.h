// Little-endian appends and patches for the generated file formats.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace avelin {

using Bytes = std::vector<uint8_t>;

inline void append_u8(Bytes& out, uint8_t v) { out.push_back(v); }
inline void append_u16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void append_u32(Bytes& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}
// A loop, not insert(): GCC 12 warns falsely about insert() into an empty vector.
inline void append_text(Bytes& out, std::string_view text) {
  for (char c : text) out.push_back(uint8_t(c));
}
inline void append_bytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
// A fixed-width, NUL-padded name field.
inline void append_name(Bytes& out, std::string_view name, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < name.size() ? uint8_t(name[i]) : 0);
}
inline void put_u32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}
inline uint32_t get_u32(const Bytes& in, size_t at) {
  return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}
inline void pad_to(Bytes& out, size_t alignment, uint8_t fill) {
  while (out.size() % alignment) out.push_back(fill);
}

}  // namespace avelin
