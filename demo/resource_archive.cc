/*
 * Packs named entries into an archive of header, directory and data, and reads the directory back.
 * pack_archive first collects the sizes, from which archive_offset computes where each entry will
 * start, then writes the directory and the data. The padding while writing must follow the same
 * 16-byte rule as archive_offset, or the directory would point to the wrong places.
 */
#include "demo/resource_archive.h"

namespace avelin {

namespace {

size_t align16(size_t n) { return (n + 15) & ~size_t(15); }

}  // namespace

uint32_t entry_checksum(const Bytes& bytes) {
  uint32_t sum = 0;
  // Rotating before each addition makes the order count: bytes 1, 2 give 4, while 2, 1 give 5. No
  // bytes give 0.
  for (uint8_t b : bytes) sum = (sum << 1 | sum >> 31) + b;
  return sum;
}

size_t archive_offset(const std::vector<size_t>& sizes, size_t index) {
  // The directory covers all the sizes, even for a small index, so callers must pass the full
  // list.
  size_t at = align16(kArchiveHeaderSize + sizes.size() * kDirectoryEntrySize);
  for (size_t i = 0; i < index; ++i) at = align16(at + sizes[i]);
  return at;
}

Bytes pack_archive(const std::vector<Resource>& entries) {
  std::vector<size_t> sizes;
  for (const Resource& r : entries) sizes.push_back(r.bytes.size());
  Bytes out;
  append_text(out, "AVRS");
  append_u16(out, 2);  // format version
  append_u16(out, uint16_t(entries.size()));
  append_u32(out, uint32_t(kArchiveHeaderSize));
  append_u32(out, 0);  // total size, patched below
  for (size_t i = 0; i < entries.size(); ++i) {
    append_name(out, entries[i].name, 12);
    append_u32(out, uint32_t(archive_offset(sizes, i)));
    append_u32(out, uint32_t(sizes[i]));
    append_u32(out, entry_checksum(entries[i].bytes));
  }
  for (const Resource& r : entries) {
    pad_to(out, 16, 0);
    append_bytes(out, r.bytes);
  }
  // Offset 12 is the field left zero above.
  put_u32(out, 12, uint32_t(out.size()));
  return out;
}

std::vector<DirectoryEntry> read_directory(const Bytes& archive) {
  std::vector<DirectoryEntry> entries;
  // A short or foreign archive gives an empty list, as does a directory running past the end.
  if (archive.size() < kArchiveHeaderSize || std::string(archive.begin(), archive.begin() + 4) != "AVRS")
    return entries;
  size_t count = size_t(archive[6]) | size_t(archive[7]) << 8;
  size_t at = get_u32(archive, 8);
  if (at + count * kDirectoryEntrySize > archive.size()) return entries;
  for (size_t i = 0; i < count; ++i, at += kDirectoryEntrySize) {
    std::string name(archive.begin() + long(at), archive.begin() + long(at + 12));
    // A name of 12 characters fills its field and has no terminating zero.
    name.resize(name.find('\0') == std::string::npos ? 12 : name.find('\0'));
    entries.push_back({name, get_u32(archive, at + 12), get_u32(archive, at + 16), get_u32(archive, at + 20)});
  }
  return entries;
}

}  // namespace avelin
