#include "engine/format/signed_program.h"

#include "engine/format/format.h"

namespace haldrun {

namespace {

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr size_t kFileHeaderSize = 24;         // the signature and the COFF file header
constexpr uint32_t kSecurityDirectory = 4;     // IMAGE_DIRECTORY_ENTRY_SECURITY

// Where the data directories start in the optional header, by its magic
// (PE32 or PE32+), and where their count stands.
struct OptionalHeaderShape {
  size_t count_at;
  size_t directories_at;
};

std::optional<OptionalHeaderShape> shape_of(uint32_t magic) {
  if (magic == 0x10B) return OptionalHeaderShape{92, 96};
  if (magic == 0x20B) return OptionalHeaderShape{108, 112};
  return std::nullopt;
}

}  // namespace

std::optional<CertificateTable> certificate_table(const ReadAt& read, uint64_t file_size) {
  uint8_t dos[64];
  if (file_size < sizeof dos || !read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
  uint64_t pe = decode_u32le(dos + 0x3C);
  uint8_t file_header[kFileHeaderSize];
  if (pe + sizeof file_header > file_size || !read(pe, file_header, sizeof file_header) ||
      decode_u32le(file_header) != kPeSignature)
    return std::nullopt;
  uint32_t optional_size = decode_u16le(file_header + 20);
  uint64_t optional_at = pe + sizeof file_header;
  uint8_t magic[2];
  if (optional_size < 2 || !read(optional_at, magic, 2)) return std::nullopt;
  auto shape = shape_of(decode_u16le(magic));
  size_t entry_at = shape ? shape->directories_at + kSecurityDirectory * 8 : 0;
  if (!shape || optional_size < entry_at + 8) return std::nullopt;
  uint8_t count[4], entry[8];
  if (!read(optional_at + shape->count_at, count, 4) || decode_u32le(count) <= kSecurityDirectory ||
      !read(optional_at + entry_at, entry, 8))
    return std::nullopt;
  // The security directory's address is a file offset, not a virtual one.
  CertificateTable table{decode_u32le(entry), decode_u32le(entry + 4)};
  if (table.size == 0 || table.offset == 0 || table.offset + table.size != file_size) return std::nullopt;
  return table;
}

}  // namespace haldrun
