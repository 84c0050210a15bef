// An executable-like program image: header, section table, code, data,
// relocations and symbols. The image is linked from a model of routines and
// data blocks that refer to each other by id, so an update that inserts,
// deletes or moves a block shifts every address that points past it, as a
// real relink does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "demo/bytes.h"
#include "demo/random.h"

namespace avelin {

// A 32-bit field of a block that holds the address of another block.
struct Fixup {
  uint32_t offset;  // of the field, within the block
  uint32_t target;  // id of the block it points to
  bool relative;    // rel32 from the end of the field (a call), else absolute
};

struct Block {
  uint32_t id;
  std::string name;  // for the symbol table
  Bytes bytes;
  std::vector<Fixup> fixups;
};

struct ProgramModel {
  std::vector<Block> code;  // in layout order
  std::vector<Block> data;
  uint32_t next_id = 0;
};

struct ProgramShape {
  size_t routines;  // number of code blocks
  size_t data_blocks;
  std::string version;  // written into the first data block
};

// A fresh program of the given shape.
ProgramModel make_program(Random& rng, const ProgramShape& shape);

// The changes of a new release: routines inserted, deleted, patched and one
// run of them moved; strings and tables edited, added and dropped.
struct UpdateShape {
  size_t inserted_routines;
  size_t deleted_routines;
  size_t patched_routines;
  size_t moved_routines;  // one contiguous run, moved elsewhere
  std::string version;
};
void update_program(ProgramModel& model, Random& rng, const UpdateShape& shape);

// Lays the model out and patches every fixup. With exact_size, the symbol
// section is cut or zero-filled so that the image has exactly that length
// (it must leave room for the sections before it).
Bytes link_image(const ProgramModel& model, std::optional<size_t> exact_size = std::nullopt);

constexpr uint32_t kImageBase = 0x00010000;
constexpr size_t kImageHeaderSize = 128;

}  // namespace avelin
