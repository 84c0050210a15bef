#include "engine/file_stamp.h"

#include <memory>

#include "engine/report.h"
#include "host/disk.h"
#include "host/dos_path.h"

namespace haldrun {

void build_crc_table(CrcTable& table) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t x = i;
    for (int bit = 0; bit < 8; ++bit) x = (x & 1) ? (x >> 1) ^ kCrcPolynomial : x >> 1;
    table[i] = x;
  }
}

uint32_t crc_by_table(const CrcTable& table, uint32_t crc, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
  return crc;
}

FileStamp file_stamp(std::string_view dos_path, host::PathResolver* paths) {
  int fd = host::open_for_reading(paths ? paths->to_host(dos_path) : host::to_host_path(dos_path));
  if (fd < 0) return {};
  constexpr size_t kBlock = 256 << 10;
  auto block = alloc_or_abort(kBlock);
  uint64_t length = 0;
  uint32_t crc = 0;
  // A read error ends the file, as the end does.
  for (long n; (n = host::read_at(fd, block.get(), kBlock, length)) > 0; length += uint64_t(n))
    crc = crc_extend(crc, block.get(), size_t(n));
  host::close_file(fd);
  return {uint32_t(length), crc};
}

}  // namespace haldrun
