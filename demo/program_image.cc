/*
 * Links a model of code and data blocks into one flat image. Blocks are first placed one after
 * another while their offsets are recorded by id; only then are the address fields patched, since
 * a block may refer to one placed later. Relocations and symbols follow, and the header is written
 * last into space reserved at the start, when the section offsets and sizes are known.
 */
#include "demo/program_image.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace avelin {

namespace {

struct Section {
  const char* name;
  uint32_t offset = 0;
  uint32_t size = 0;
};

// File offset of every block, code and data alike: the address is
// kImageBase + offset, a flat image.
using Addresses = std::unordered_map<uint32_t, uint32_t>;

// Blocks keep their order in the vector, which alone decides their addresses. The closing pad
// starts the next section on a 16-byte boundary.
void place(const std::vector<Block>& blocks, size_t alignment, uint8_t fill, Bytes& image, Addresses& at) {
  for (const Block& b : blocks) {
    pad_to(image, alignment, fill);
    at[b.id] = uint32_t(image.size());
    append_bytes(image, b.bytes);
  }
  pad_to(image, 16, fill);
}

// Patches the fixups; returns the file offsets of the absolute ones, which
// the loader would relocate.
std::vector<uint32_t> patch(const std::vector<Block>& blocks, const Addresses& at, Bytes& image) {
  std::vector<uint32_t> absolute;
  for (const Block& b : blocks) {
    uint32_t base = at.at(b.id);
    for (const Fixup& f : b.fixups) {
      uint32_t field = base + f.offset;
      // at() throws if no placed block has the target id, so deleting a block requires redirecting
      // its references first.
      uint32_t target = kImageBase + at.at(f.target);
      if (f.relative) {
        // The base cancels out, and a backward call wraps to a negative distance: a field at
        // offset 0x101 with its target at 0x90 gets 0x90 - 0x105, stored as 0xFFFFFF8B. Such
        // distances hold at any load address, so only absolute fields are listed.
        put_u32(image, field, target - (kImageBase + field + 4));
      } else {
        put_u32(image, field, target);
        absolute.push_back(field);
      }
    }
  }
  std::sort(absolute.begin(), absolute.end());
  return absolute;
}

Bytes symbol_table(const ProgramModel& model, const Addresses& at) {
  Bytes out;
  for (const auto* blocks : {&model.code, &model.data})
    for (const Block& b : *blocks) {
      append_u32(out, kImageBase + at.at(b.id));
      append_u8(out, uint8_t(b.name.size()));
      append_text(out, b.name);
    }
  return out;
}

// The fields take 16 bytes and each of the four sections 20, 96 in all, which must stay within
// kImageHeaderSize; the rest remains zero.
void write_header(Bytes& image, const Section (&sections)[4], uint32_t entry) {
  Bytes header;
  append_text(header, "AVLX");
  append_u16(header, 3);  // format version
  append_u16(header, 4);  // sections
  append_u32(header, kImageBase);
  append_u32(header, entry);
  for (const Section& s : sections) {
    append_name(header, s.name, 8);
    append_u32(header, s.offset);
    append_u32(header, s.size);
    append_u32(header, kImageBase + s.offset);
  }
  std::copy(header.begin(), header.end(), image.begin());
}

}  // namespace

Bytes link_image(const ProgramModel& model, std::optional<size_t> exact_size) {
  Bytes image(kImageHeaderSize, 0);
  Addresses at;
  Section sections[4] = {{".code"}, {".data"}, {".reloc"}, {".symbols"}};

  sections[0].offset = uint32_t(image.size());
  place(model.code, 16, 0xCC, image, at);  // int3 between routines, as compilers pad
  sections[0].size = uint32_t(image.size()) - sections[0].offset;
  sections[1].offset = uint32_t(image.size());
  place(model.data, 4, 0x00, image, at);
  sections[1].size = uint32_t(image.size()) - sections[1].offset;

  std::vector<uint32_t> relocations = patch(model.code, at, image);
  std::vector<uint32_t> data_relocations = patch(model.data, at, image);
  relocations.insert(relocations.end(), data_relocations.begin(), data_relocations.end());
  std::sort(relocations.begin(), relocations.end());
  sections[2].offset = uint32_t(image.size());
  append_u32(image, uint32_t(relocations.size()));
  for (uint32_t r : relocations) append_u32(image, r);
  sections[2].size = uint32_t(image.size()) - sections[2].offset;

  sections[3].offset = uint32_t(image.size());
  Bytes symbols = symbol_table(model, at);
  if (exact_size) {
    // Checked before the subtraction, which would otherwise wrap to a huge size.
    if (*exact_size < image.size()) throw std::logic_error("program image larger than its exact size");
    symbols.resize(*exact_size - image.size(), 0);
  }
  append_bytes(image, symbols);
  sections[3].size = uint32_t(symbols.size());

  // The first code block is the entry point, so the model needs at least one routine.
  write_header(image, sections, kImageBase + at.at(model.code.front().id));
  return image;
}

}  // namespace avelin
