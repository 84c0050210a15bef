/*
 * Builds the CRC's byte table and runs data through it, and takes a file's stamp by opening it
 * under its host path.
 */
#include "engine/file_stamp.h"

#include "engine/old_file.h"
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
  // The register is neither preset nor inverted here, so a result can go back in as crc to carry
  // on over more bytes.
  for (size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
  return crc;
}

FileStamp file_stamp(std::string_view dos_path, host::PathResolver* paths) {
  OldFile file = OldFile::open(paths ? paths->to_host(dos_path) : host::to_host_path(dos_path), nullptr);
  return file.is_open() ? file.stamp() : FileStamp{};
}

}  // namespace haldrun
