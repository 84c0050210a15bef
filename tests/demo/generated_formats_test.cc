// The generated files hold the structure they claim: program images whose
// section table and relocations agree, archives whose directory matches
// their entries, and assets that decode to their stated sizes.
#include <gtest/gtest.h>

#include <string>

#include "demo/assets.h"
#include "demo/game_trees.h"
#include "demo/program_image.h"
#include "demo/resource_archive.h"

namespace avelin {
namespace {

const GameTrees& trees() {
  static const GameTrees t = make_game_trees();
  return t;
}

// The length test comes first because the subtraction would wrap for a string shorter than the
// tail.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Where a section lies in the file, its length in bytes, and the address it has once loaded.
struct Section {
  uint32_t offset, size, address;
};

// Checks the layout from the section table down to each relocation. Reads that depend on a value
// from the image come after a fatal check where a bad value would lead outside it; a fatal failure
// leaves only this function, and the caller goes on to the next file.
void check_program_image(const std::string& path, const Bytes& image) {
  SCOPED_TRACE(path);
  ASSERT_GT(image.size(), kImageHeaderSize);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "AVLX");
  Section s[4];
  for (int i = 0; i < 4; ++i) {
    // Table records are 20 bytes from offset 16, and the three fields read here start 8 bytes into
    // each: for i = 1 they are at 44, 48 and 52.
    size_t at = 16 + 20 * size_t(i) + 8;
    s[i] = {get_u32(image, at), get_u32(image, at + 4), get_u32(image, at + 8)};
    EXPECT_EQ(s[i].address, kImageBase + s[i].offset);
  }
  EXPECT_EQ(s[0].offset, kImageHeaderSize);
  // Each section starts where the one before ends; with the check on the last one, the four fill
  // the file after the header without gap or overlap.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(s[i].offset, s[i - 1].offset + s[i - 1].size);
  EXPECT_EQ(s[3].offset + s[3].size, image.size());
  uint32_t relocations = get_u32(image, s[2].offset);
  // A count, then one 4-byte entry for each relocation: 25 of them need 104 bytes. Fatal, as the
  // loop below trusts the count.
  ASSERT_EQ(s[2].size, 4 + 4 * relocations);
  EXPECT_GT(relocations, 10u);
  for (uint32_t r = 0; r < relocations; ++r) {
    // An entry is an offset in the file, while the value stored at that offset is a loaded
    // address, so the two are checked against different bounds.
    uint32_t field = get_u32(image, s[2].offset + 4 + 4 * r);
    ASSERT_GE(field, s[0].offset);
    ASSERT_LE(field + 4, s[2].offset) << "a relocated field lies in code or data";
    uint32_t address = get_u32(image, field);
    ASSERT_GE(address, kImageBase + s[0].offset);
    ASSERT_LT(address, kImageBase + s[2].offset) << "and points into them";
  }
  uint32_t entry = get_u32(image, 12);
  EXPECT_EQ(entry, kImageBase + s[0].offset) << "the first routine is the entry point";
}

void check_archive(const std::string& path, const Bytes& archive) {
  SCOPED_TRACE(path);
  std::vector<DirectoryEntry> entries = read_directory(archive);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(get_u32(archive, 12), archive.size());
  // The first entry's data may not start before the end of the header and directory.
  size_t end_of_previous = kArchiveHeaderSize + entries.size() * kDirectoryEntrySize;
  for (const DirectoryEntry& e : entries) {
    EXPECT_EQ(e.offset % 16, 0u) << e.name;
    // Entries must be in file order without overlap, but may leave a gap for alignment: after one
    // that ends at 100, the next can start at 112.
    ASSERT_GE(e.offset, end_of_previous) << e.name;
    // Fatal, since the copy below would otherwise run past the archive's end.
    ASSERT_LE(e.offset + e.size, archive.size()) << e.name;
    Bytes data(archive.begin() + e.offset, archive.begin() + e.offset + e.size);
    EXPECT_EQ(entry_checksum(data), e.checksum) << e.name;
    end_of_previous = e.offset + e.size;
  }
  EXPECT_EQ(end_of_previous, archive.size()) << "the last entry ends the file";
}

TEST(GeneratedFormats, EveryProgramImageAndArchiveIsConsistent) {
  size_t images = 0, archives = 0;
  for (const Tree* tree : {&trees().old_tree, &trees().new_tree})
    for (const GameFile& f : *tree) {
      if (ends_with(f.path, ".EXE") || ends_with(f.path, ".DRV")) {
        check_program_image(f.path, f.bytes);
        ++images;
      } else if (ends_with(f.path, ".RES")) {
        check_archive(f.path, f.bytes);
        ++archives;
      }
    }
  // Lower bounds, so that a change of file names cannot leave the checks above with nothing to do.
  EXPECT_GE(images, 8u);
  EXPECT_GE(archives, 9u);
}

// Sprite rows are (run, colour) pairs ending in (0, 0); each row spans the width.
TEST(GeneratedFormats, SpritesDecodeToTheirSize) {
  struct Case {
    int width, height;
  };
  // The last case has a height above 255, which one byte could not hold.
  const Case cases[] = {{8, 8}, {16, 23}, {64, 64}, {48, 40}, {3, 300}};
  Random rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Bytes s = sprite(rng, c.width, c.height);
    ASSERT_EQ(s[0], 'S');
    // The rows start after a 6-byte header.
    size_t at = 6;
    for (int row = 0; row < c.height; ++row) {
      int pixels = 0;
      // A run length of zero ends the row, whatever the colour; the size test keeps both bytes of
      // a pair within the data.
      while (at + 1 < s.size() && s[at] != 0) {
        pixels += s[at];
        at += 2;
      }
      at += 2;
      ASSERT_EQ(pixels, c.width) << "row " << row;
    }
    // Catches bytes left over after the last row, and also a missing final end pair, as the step
    // over it would carry at beyond the size.
    EXPECT_EQ(at, s.size());
  }
}

TEST(GeneratedFormats, SoundsHaveExactlyTheirSizeAndTheirHeader) {
  Random rng(11);
  // 12 is the header alone, with a stated length of 0; 13 and 100001 are odd sizes, which must not
  // be rounded.
  for (size_t size : {size_t(12), size_t(13), size_t(4096), size_t(100001)}) {
    Bytes s = sound(rng, size);
    ASSERT_EQ(s.size(), size);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "AVSN");
    EXPECT_EQ(get_u32(s, 8), size - 12);
  }
}

TEST(GeneratedFormats, LevelMapsHoldTheirGridAndObjects) {
  Random rng(5);
  Bytes map = level_map(rng, 40, 30);
  ASSERT_EQ(std::string(map.begin(), map.begin() + 4), "AVMP");
  // An 8-byte header, then two bytes for each cell: for 40 by 30 the objects start at 8 + 2400 =
  // 2408.
  size_t objects_at = 8 + 2 * 40 * 30;
  ASSERT_GT(map.size(), objects_at + 2);
  // The object count is 16 bits, low byte first; the grid's 1200 cells give 1200 / 50 = 24
  // objects.
  size_t objects = map[objects_at] | map[objects_at + 1] << 8;
  EXPECT_EQ(objects, 40u * 30 / 50);
  size_t floor = 0;
  // Only the first 1200 bytes after the header are looked at, half of the grid data; a value other
  // than 1 counts as floor.
  for (size_t i = 8; i < 8 + 40 * 30; ++i) floor += map[i] != 1;
  EXPECT_GT(floor, 40u) << "rooms are carved out of the rock";
}

}  // namespace
}  // namespace avelin
