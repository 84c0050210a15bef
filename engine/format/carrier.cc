#include "engine/format/carrier.h"

#include <algorithm>
#include <vector>

#include "engine/format/format.h"
#include "engine/format/signed_program.h"

namespace haldrun {

namespace {

// The ELF fields this needs, for either class: offsets within the header,
// a program header and a section header.
struct ElfShape {
  bool wide;  // ELFCLASS64
  uint64_t word(const uint8_t* p) const { return wide ? decode_u64le(p) : decode_u32le(p); }
  size_t word_size() const { return wide ? 8 : 4; }
  size_t header_size() const { return wide ? 64 : 52; }
  size_t phoff() const { return wide ? 0x20 : 0x1C; }
  size_t shoff() const { return wide ? 0x28 : 0x20; }
  size_t counts() const { return wide ? 0x34 : 0x28; }  // e_ehsize, then the entry sizes and counts
  size_t p_offset() const { return wide ? 0x08 : 0x04; }
  size_t p_filesz() const { return wide ? 0x20 : 0x10; }
  size_t sh_offset() const { return wide ? 0x18 : 0x10; }
  size_t sh_size() const { return wide ? 0x20 : 0x14; }
};

constexpr uint32_t kNoBits = 8;  // SHT_NOBITS: a section with no bytes in the file

// count entries of entry_size bytes at offset, or nullopt; a table larger
// than any program's is no program's.
std::optional<std::vector<uint8_t>> read_table(const ReadAt& read, uint64_t offset, uint32_t count,
                                               uint32_t entry_size) {
  constexpr uint64_t kMostTableBytes = 4 << 20;
  if (uint64_t(count) * entry_size > kMostTableBytes) return std::nullopt;
  std::vector<uint8_t> table(size_t(count) * entry_size);
  if (!table.empty() && !read(offset, table.data(), table.size())) return std::nullopt;
  return table;
}

std::optional<uint64_t> elf_end(const ReadAt& read, const uint8_t* ident) {
  if (ident[5] != 1 || (ident[4] != 1 && ident[4] != 2)) return std::nullopt;  // little-endian, 32 or 64 bits
  ElfShape s{ident[4] == 2};
  uint8_t h[64];
  if (!read(0, h, s.header_size())) return std::nullopt;
  uint64_t phoff = s.word(h + s.phoff()), shoff = s.word(h + s.shoff());
  const uint8_t* c = h + s.counts();
  uint32_t phentsize = decode_u16le(c + 2), phnum = decode_u16le(c + 4), shentsize = decode_u16le(c + 6),
           shnum = decode_u16le(c + 8);
  // Each entry read must hold the fields taken from it: a section table is
  // read wherever a count or an offset asks for one.
  if ((phnum && phentsize < s.p_filesz() + s.word_size()) ||
      ((shoff || shnum) && shentsize < s.sh_size() + s.word_size()))
    return std::nullopt;
  auto phdrs = read_table(read, phoff, phnum, phentsize);
  if (shnum == 0 && shoff != 0) {  // the count is too large for the header: the first entry holds it
    auto first = read_table(read, shoff, 1, shentsize);
    if (!first) return std::nullopt;
    shnum = uint32_t(std::min<uint64_t>(s.word(first->data() + s.sh_size()), 1u << 20));
  }
  auto shdrs = read_table(read, shoff, shnum, shentsize);
  if (!phdrs || !shdrs) return std::nullopt;
  uint64_t end =
      std::max<uint64_t>({s.header_size(), phoff + uint64_t(phnum) * phentsize, shoff + uint64_t(shnum) * shentsize});
  for (size_t at = 0; at < phdrs->size(); at += phentsize)
    end = std::max(end, s.word(phdrs->data() + at + s.p_offset()) + s.word(phdrs->data() + at + s.p_filesz()));
  for (size_t at = 0; at < shdrs->size(); at += shentsize) {
    const uint8_t* e = shdrs->data() + at;
    if (decode_u32le(e + 4) != kNoBits) end = std::max(end, s.word(e + s.sh_offset()) + s.word(e + s.sh_size()));
  }
  return end;
}

std::optional<uint64_t> pe_end(const ReadAt& read, const uint8_t* dos) {
  uint64_t pe = decode_u32le(dos + 0x3C);
  uint8_t coff[24];  // the signature and the file header
  if (!read(pe, coff, sizeof coff) || decode_u32le(coff) != 0x00004550) return std::nullopt;  // "PE\0\0"
  uint32_t sections = decode_u16le(coff + 6), optional_size = decode_u16le(coff + 20);
  uint64_t symbols = decode_u32le(coff + 12), symbol_count = decode_u32le(coff + 16);
  uint64_t optional_at = pe + sizeof coff;
  uint8_t headers_size[4];
  if (optional_size < 64 || !read(optional_at + 60, headers_size, 4)) return std::nullopt;  // SizeOfHeaders
  auto table = read_table(read, optional_at + optional_size, sections, 40);
  if (!table) return std::nullopt;
  uint64_t end = std::max<uint64_t>(decode_u32le(headers_size), optional_at + optional_size + table->size());
  for (size_t at = 0; at < table->size(); at += 40) {
    uint32_t raw_size = decode_u32le(table->data() + at + 16), raw_at = decode_u32le(table->data() + at + 20);
    if (raw_size) end = std::max(end, uint64_t(raw_at) + raw_size);
  }
  if (symbols != 0) {  // the COFF symbols, 18 bytes each, then their strings, which give their own size
    uint64_t strings = symbols + symbol_count * 18;
    uint8_t strings_size[4];
    if (!read(strings, strings_size, 4)) return std::nullopt;
    end = std::max(end, strings + std::max<uint32_t>(4, decode_u32le(strings_size)));
  }
  return end;
}

}  // namespace

ReadAt read_at_of(const host::File& file) {
  return [&file](uint64_t offset, uint8_t* out, size_t size) {
    for (size_t done = 0; done < size;) {
      long n = file.read_at(out + done, size - done, offset + done);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  };
}

std::optional<uint64_t> linked_program_end(const ReadAt& read) {
  uint8_t start[64];
  if (!read(0, start, sizeof start)) return std::nullopt;
  if (start[0] == 0x7F && start[1] == 'E' && start[2] == 'L' && start[3] == 'F') return elf_end(read, start);
  if (start[0] == 'M' && start[1] == 'Z') return pe_end(read, start);
  return std::nullopt;
}

std::optional<uint64_t> installer_image_end(const ReadAt& read) {
  auto end = linked_program_end(read);
  uint8_t marker[kTrailerSize];
  if (!end || !read(*end, marker, sizeof marker)) return std::nullopt;
  if (!std::equal(std::begin(marker), std::end(marker), std::begin(kBareInstallerEnd))) return std::nullopt;
  return *end + kTrailerSize;
}

uint64_t payload_end(const ReadAt& read, uint64_t file_size) {
  auto table = certificate_table(read, file_size);
  return table ? table->offset : file_size;
}

}  // namespace haldrun
