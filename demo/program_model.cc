// The routines and data of a generated program, and what a new release does
// to them. Code is a plausible 32-bit x86-like instruction mix, so the image
// has the byte statistics and the dense address fields of real code.
#include <algorithm>
#include <unordered_map>

#include "demo/program_image.h"
#include "demo/words.h"

namespace avelin {

namespace {

// They occupy the first positions in the code. update_program inserts, deletes and moves only from
// this position on, so they stay in front and the entry routine stays first.
constexpr size_t kLibraryRoutines = 64;  // small helpers called from everywhere

struct Targets {
  size_t routines;     // ids 0 .. routines-1 are code
  size_t data_blocks;  // ids routines .. routines+data_blocks-1 are data
};

// Appends machine code to one block and records where its address fields lie. It holds references,
// so the block and the source must outlive it.
class RoutineWriter {
 public:
  RoutineWriter(Block& block, Random& rng) : b_(block), rng_(rng) {}

  void emit(std::initializer_list<uint8_t> bytes) { b_.bytes.insert(b_.bytes.end(), bytes); }
  // The offset is taken before the four placeholder bytes are added, so this must directly follow
  // the opcode bytes. link_image fills in the value.
  void address(uint32_t target, bool relative) {
    b_.fixups.push_back({uint32_t(b_.bytes.size()), target, relative});
    emit({0, 0, 0, 0});
  }
  uint8_t reg() { return uint8_t(rng_.below(8)); }
  // A multiple of four from -4 to -96, stored as a signed byte: -4 becomes 0xFC.
  uint8_t disp() { return uint8_t(-4 * int(1 + rng_.below(24))); }

  // Six bytes here and four in the epilogue; patch_routine relies on both lengths.
  void prologue() { emit({0x55, 0x89, 0xE5, 0x83, 0xEC, uint8_t(4 * (1 + rng_.below(16)))}); }
  void epilogue() { emit({0x89, 0xEC, 0x5D, 0xC3}); }

  // One roll out of 100 picks the kind of instruction. The branches for calls (6), address loads
  // (5) and loads from memory (4) carry an address field, so about 15 in 100 instructions do.
  void instruction(uint32_t routine_target, uint32_t data_target) {
    uint64_t roll = rng_.below(100);
    // The register sits in bits 3 to 5 of the second byte: register 3 gives 0x45 | 0x18 = 0x5D.
    if (roll < 27) emit({0x8B, uint8_t(0x45 | reg() << 3), disp()});       // mov r, [bp-d]
    else if (roll < 40) emit({0x89, uint8_t(0x45 | reg() << 3), disp()});  // mov [bp-d], r
    else if (roll < 51) emit({0x83, uint8_t(0xC0 | rng_.below(8) << 3 | reg()), uint8_t(rng_.below(64))});
    else if (roll < 60) emit({uint8_t(rng_.pick(kAluOps)), uint8_t(0xC0 | reg() << 3 | reg())});
    else if (roll < 66) {
      emit({0xE8});
      address(routine_target, true);
    }  // call
    else if (roll < 71) {
      emit({uint8_t(0xB8 | reg())});
      address(data_target, false);
    } else if (roll < 75) {
      emit({0x8B, uint8_t(0x05 | reg() << 3)});
      address(data_target, false);
    } else if (roll < 87) emit({uint8_t(0x70 | rng_.pick(kConditions)), uint8_t(2 + rng_.below(40))});
    else if (roll < 92) {
      // Drawn once so that the push and the pop name the same register.
      uint8_t r = reg();
      emit({uint8_t(0x50 | r), uint8_t(0x58 | r)});
    } else if (roll < 96) emit({uint8_t(0xB8 | reg()), uint8_t(rng_.below(256)), uint8_t(rng_.below(4)), 0, 0});
    else emit({0x85, uint8_t(0xC0 | reg() << 3 | reg())});  // test r, r
  }

 private:
  static inline const std::vector<int> kAluOps = {0x01, 0x29, 0x31, 0x39, 0x21, 0x09};
  // Low halves of short jump opcodes: 0x70 | 0x4 is 0x74, jump if equal.
  static inline const std::vector<int> kConditions = {0x4, 0x5, 0xC, 0xF, 0x2, 0x6};
  Block& b_;
  Random& rng_;
};

// Three calls in ten go to the library, five to a routine within 40 positions of self and two
// anywhere. Clamping keeps neighbours in range: position 10 with a step of -25 gives 0.
uint32_t pick_routine(Random& rng, size_t self, const Targets& t) {
  uint64_t roll = rng.below(10);
  if (roll < 3) return uint32_t(rng.below(std::min(kLibraryRoutines, t.routines)));
  if (roll < 8) {
    int64_t near = int64_t(self) + rng.range(-40, 40);
    return uint32_t(std::clamp<int64_t>(near, 0, int64_t(t.routines) - 1));
  }
  return uint32_t(rng.below(t.routines));
}

uint32_t pick_data(Random& rng, size_t self, const Targets& t) {
  // Scales the routine's position to the data, so neighbouring routines share data: routine 2450
  // of 4900 with 1800 data blocks has its home at 900. Adding t.routines below turns that index
  // into id 5800.
  size_t home = self * t.data_blocks / std::max<size_t>(t.routines, 1);
  int64_t index = rng.chance(0.8) ? int64_t(home) + rng.range(-20, 20) : int64_t(rng.below(t.data_blocks));
  return uint32_t(t.routines + std::clamp<int64_t>(index, 0, int64_t(t.data_blocks) - 1));
}

Block make_routine(Random& rng, uint32_t id, size_t home, const Targets& t) {
  Block b{id, routine_name(rng, id), {}, {}};
  RoutineWriter w(b, rng);
  w.prologue();
  // Usually 8 to 67 instructions; one routine in ten may have up to 407.
  size_t length = 8 + rng.below(rng.chance(0.1) ? 400 : 60);
  // Both targets are drawn for every instruction, even one that uses neither.
  for (size_t i = 0; i < length; ++i) w.instruction(pick_routine(rng, home, t), pick_data(rng, home, t));
  w.epilogue();
  return b;
}

// Strings, tables, records and buffers, as a game's data segment holds.
Block make_data(Random& rng, uint32_t id, const Targets& t) {
  Block b{id, "d_" + std::to_string(id), {}, {}};
  uint64_t kind = rng.below(10);
  if (kind < 5) {
    for (size_t n = 1 + rng.below(4); n > 0; --n) {
      append_text(b.bytes, sentence(rng));
      b.bytes.push_back(0);
    }
  } else if (kind < 6) {  // a table of string pointers
    for (size_t n = 4 + rng.below(12); n > 0; --n) {
      // The entry may point to any data block. It is absolute, so it ends up in the relocation
      // list.
      b.fixups.push_back({uint32_t(b.bytes.size()), uint32_t(t.routines + rng.below(t.data_blocks)), false});
      append_u32(b.bytes, 0);
    }
  } else if (kind < 7) {  // fixed-point wave table
    int amplitude = int(64 + rng.below(4000));
    // As 37 is odd, i * 37 modulo 256 takes each value once, giving factors from -128 to 127.
    // Amplitude 1000 at i = 1 gives 1000 * -91 / 128 = -710, stored as 64826.
    for (int i = 0; i < 256; ++i) append_u16(b.bytes, uint16_t(amplitude * ((i * 37) % 256 - 128) / 128));
  } else if (kind < 9) {  // creature records: hit points, attack, speed, name
    for (size_t n = 2 + rng.below(10); n > 0; --n) {
      append_u16(b.bytes, uint16_t(10 + rng.below(500)));
      append_u16(b.bytes, uint16_t(1 + rng.below(60)));
      append_u8(b.bytes, uint8_t(1 + rng.below(9)));
      // Completes a record of 2 + 2 + 1 + 11 = 16 bytes.
      append_name(b.bytes, creature_name(rng), 11);
    }
  } else {  // an initialised buffer
    b.bytes.assign(64 * (1 + rng.below(32)), 0);
  }
  return b;
}

// Looks each target up once and does not follow chains, so the map must lead straight to blocks
// that still exist.
void retarget(ProgramModel& model, const std::unordered_map<uint32_t, uint32_t>& replacement) {
  for (auto* blocks : {&model.code, &model.data})
    for (Block& b : *blocks)
      for (Fixup& f : b.fixups)
        if (auto it = replacement.find(f.target); it != replacement.end()) f.target = it->second;
}

// Removes count blocks at random positions from first on; references to a
// removed block go to the block that followed it.
void delete_blocks(ProgramModel& model, std::vector<Block>& blocks, Random& rng, size_t first, size_t count) {
  std::unordered_map<uint32_t, uint32_t> replacement;
  for (size_t n = 0; n < count && blocks.size() > first + 2; ++n) {
    // The last block is never chosen, so a block always follows the removed one and can inherit
    // its references.
    size_t at = first + rng.below(blocks.size() - first - 1);
    uint32_t gone = blocks[at].id;
    blocks.erase(blocks.begin() + long(at));
    uint32_t heir = blocks[at].id;
    // Earlier entries are moved on when their heir goes too: removing 5 gives 5 to 6, and removing
    // 6 next turns that into 5 to 7 and adds 6 to 7.
    for (auto& [from, to] : replacement)
      if (to == gone) to = heir;
    replacement[gone] = heir;
  }
  retarget(model, replacement);
}

void patch_routine(Block& b, Random& rng, uint32_t new_callee) {
  // Marks the address fields, which linking overwrites: an edit there would be lost.
  std::vector<bool> in_field(b.bytes.size(), false);
  for (const Fixup& f : b.fixups)
    for (int i = 0; i < 4; ++i) in_field[f.offset + i] = true;
  for (size_t n = 1 + rng.below(4); n > 0; --n) {
    // From 6 to size - 5, so the prologue and the epilogue stay whole. A position inside a field
    // is skipped, not drawn again.
    size_t at = 6 + rng.below(b.bytes.size() - 10);
    if (!in_field[at]) b.bytes[at] = rng.byte();
  }
  // A new call just before the epilogue: no existing field moves.
  size_t at = b.bytes.size() - 4;
  Bytes call = {0xE8, 0, 0, 0, 0};
  b.bytes.insert(b.bytes.begin() + long(at), call.begin(), call.end());
  // The field starts one byte after the opcode. In a routine of 100 bytes the call goes in at 96
  // and its field is at 97.
  b.fixups.push_back({uint32_t(at + 1), new_callee, true});
}

}  // namespace

ProgramModel make_program(Random& rng, const ProgramShape& shape) {
  ProgramModel model;
  Targets t{shape.routines, shape.data_blocks};
  // Ids equal positions at first, and data ids follow the code ids. Targets can name blocks not
  // made yet, because only ids are stored.
  for (size_t i = 0; i < shape.routines; ++i) model.code.push_back(make_routine(rng, uint32_t(i), i, t));
  for (size_t i = 0; i < shape.data_blocks; ++i) model.data.push_back(make_data(rng, uint32_t(shape.routines + i), t));
  model.data.front().bytes.clear();
  append_text(model.data.front().bytes, shape.version);
  model.data.front().bytes.push_back(0);
  model.next_id = uint32_t(shape.routines + shape.data_blocks);
  return model;
}

// Insertions come first, because patched routines call the new ones. Deletion follows patching, so
// calls to a new routine that is dropped again are redirected as well.
void update_program(ProgramModel& model, Random& rng, const UpdateShape& shape) {
  Targets t{model.code.size(), model.data.size()};
  // New routines call into the old code and its data, by position.
  auto id_at = [&](size_t index) { return model.code[std::min(index, model.code.size() - 1)].id; };
  std::vector<uint32_t> new_ids;
  for (size_t n = 0; n < shape.inserted_routines; ++n) {
    size_t at = kLibraryRoutines + rng.below(model.code.size() - kLibraryRoutines);
    Block b = make_routine(rng, model.next_id++, at, t);
    // make_routine chose positions counted as in t, but after the first insertion positions and
    // ids no longer agree. With 4900 old routines, target 5000 means data[100]; the data is not
    // edited until later, so this index still holds.
    for (Fixup& f : b.fixups) f.target = f.target < t.routines ? id_at(f.target) : model.data[f.target - t.routines].id;
    new_ids.push_back(b.id);
    model.code.insert(model.code.begin() + long(at), std::move(b));
  }
  for (size_t n = 0; n < shape.patched_routines; ++n)
    patch_routine(model.code[rng.below(model.code.size())], rng, new_ids[rng.below(new_ids.size())]);
  delete_blocks(model, model.code, rng, kLibraryRoutines, shape.deleted_routines);

  // Limiting the run to a quarter of the code keeps from + run inside the vector when there are at
  // least 252 routines. The move changes only the layout; ids and fixups stay, and linking yields
  // the new addresses.
  size_t run = std::min(shape.moved_routines, model.code.size() / 4);
  size_t from = kLibraryRoutines + rng.below(model.code.size() / 2);
  std::vector<Block> moved(model.code.begin() + long(from), model.code.begin() + long(from + run));
  model.code.erase(model.code.begin() + long(from), model.code.begin() + long(from + run));
  size_t to = kLibraryRoutines + rng.below(model.code.size() - kLibraryRoutines);
  model.code.insert(model.code.begin() + long(to), moved.begin(), moved.end());

  // Data: the new version string, new texts, a few dropped blocks.
  model.data.front().bytes.clear();
  append_text(model.data.front().bytes, shape.version);
  model.data.front().bytes.push_back(0);
  for (size_t n = 0; n < shape.inserted_routines / 3; ++n) {
    Block b{model.next_id++, "d_new", {}, {}};
    append_text(b.bytes, sentence(rng));
    b.bytes.push_back(0);
    // Positions start at 1, so the block with the version string stays first.
    model.data.insert(model.data.begin() + long(1 + rng.below(model.data.size() - 1)), std::move(b));
  }
  delete_blocks(model, model.data, rng, 1, shape.deleted_routines / 4);
}

}  // namespace avelin
