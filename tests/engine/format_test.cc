// The stamp's CRC, the formatter and the length classes.
#include <gtest/gtest.h>

#include <random>

#include "tests/engine/crc_table.h"
#include "engine/files/file_stamp.h"
#include "engine/format/format.h"
#include "engine/common/text_format.h"

namespace haldrun {
namespace {

TEST(Crc, KnownAnswersOfTheVariant) {
  EXPECT_EQ(crc_extend(0, "123456789", 9), 0x2DFD2D88u);  // zlib's would be 0xCBF43926
  EXPECT_EQ(crc_extend(0, "abc", 3), 0xCA6598D0u);
  std::string zeros(1000, '\0');
  EXPECT_EQ(crc_extend(0, zeros.data(), zeros.size()), 0u);
  EXPECT_EQ(crc_extend(0, "", 0), 0u);
  EXPECT_EQ(crc_extend(0, nullptr, 0), 0u);
  // A start other than 0 shows that empty input gives back the value passed in, where the lines
  // above would also pass if it gave 0.
  EXPECT_EQ(crc_extend(0x1234, nullptr, 0), 0x1234u);
}

TEST(Crc, TableMatchesTheClassicOne) {
  CrcTable table;
  build_crc_table(table);
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], 0x77073096u);
  // 128 is shifted down to 1 in seven steps, and the eighth leaves the bare polynomial, so this
  // entry pins the constant itself.
  EXPECT_EQ(table[128], 0xEDB88320u);
  EXPECT_EQ(table[255], 0x2D02EF8Du);
}

TEST(Crc, AcceleratedRoutineAgreesWithTheTableAndExtends) {
  CrcTable table;
  build_crc_table(table);
  std::mt19937 rng(7);
  // The sizes lie on and around 16 bytes, and 100003 is a multiple of no power of two above 1, so
  // a long run also ends in an odd tail.
  for (size_t size : {1u, 15u, 16u, 17u, 255u, 4096u, 100003u}) {
    std::vector<uint8_t> data(size);
    for (auto& b : data) b = uint8_t(rng());
    uint32_t whole = crc_extend(0, data.data(), size);
    EXPECT_EQ(whole, crc_by_table(table, 0, data.data(), size)) << size;
    // For size 1 the cut is 0 and the first piece is empty; for 16 it is 5, so the second piece
    // starts off any 16-byte step.
    size_t cut = size / 3;
    EXPECT_EQ(crc_extend(crc_extend(0, data.data(), cut), data.data() + cut, size - cut), whole) << size;
  }
}

// An unknown directive loses its % and keeps its letter. The expected text for %N holds NUL bytes,
// so its length of 14 is spelled out; built from the literal alone it would end at the first NUL.
TEST(FormatText, PercentRules) {
  EXPECT_EQ(format_text("plain"), "plain");
  EXPECT_EQ(format_text("100%"), "100");  // a trailing % is dropped
  EXPECT_EQ(format_text("50%% off"), "50% off");
  EXPECT_EQ(format_text("%x%y"), "xy");
  EXPECT_EQ(format_text("[%s]", {""}), "[]");
  // A name's line ends are marked, a text's are not.
  EXPECT_EQ(format_text("%s[%N]", {"a\r\n", "A\nB\r\nC"}), std::string("a\r\n[A\0\nB\0\r\0\nC]", 14));
}

TEST(FormatText, NumbersAreUnsignedDecimal) {
  EXPECT_EQ(format_decimal(0), "0");
  EXPECT_EQ(format_decimal(7), "7");
  // From 2147483648 on, a signed 32-bit reading would print a minus sign.
  EXPECT_EQ(format_decimal(2147483648u), "2147483648");
  EXPECT_EQ(format_decimal(4294967295u), "4294967295");
  // Arguments are used up in order, whichever directive takes them.
  EXPECT_EQ(format_text("%s%s %d %s %d\n", {"a\n", "b", 12u, "c", 3u}), "a\nb 12 c 3\n");
}

TEST(FormatText, DirectivesWithoutArgumentsWriteNothing) {
  EXPECT_EQ(format_text("missing %s and %d here"), "missing  and  here");
  EXPECT_EQ(format_text("%s %s", {"one"}), "one ");
}

// Short spans 3 to 258, which is 256 lengths, and Long spans 259 to 65794, which is 65536: as many
// as one byte and two bytes can tell apart. Lengths of 0 and above 65794 have no class.
TEST(LengthClass, RangesAndOpcodes) {
  EXPECT_EQ(length_class_for(0), std::nullopt);
  EXPECT_EQ(length_class_for(1), LengthClass::One);
  EXPECT_EQ(length_class_for(2), LengthClass::Two);
  EXPECT_EQ(length_class_for(3), LengthClass::Short);
  EXPECT_EQ(length_class_for(258), LengthClass::Short);
  EXPECT_EQ(length_class_for(259), LengthClass::Long);
  EXPECT_EQ(length_class_for(65794), LengthClass::Long);
  EXPECT_EQ(length_class_for(65795), std::nullopt);
  EXPECT_EQ(edit_opcode(Family::Add, LengthClass::One), OP_ADD_1);
  EXPECT_EQ(edit_opcode(Family::Replace, LengthClass::Long), OP_REPLACE_LONG);
  EXPECT_EQ(family_of(OP_BACK_SHORT), Family::Back);
  EXPECT_EQ(class_of(OP_COPY_2), LengthClass::Two);
  // The table is indexed by opcode value, so an entry without a name fails here, and the check
  // after the loop catches rows out of step with their opcodes.
  for (int op = 0; op < kOpcodeCount; ++op) EXPECT_NE(kOpcodeInfo[op].name, nullptr);
  EXPECT_STREQ(kOpcodeInfo[OP_SEEK_BACK].name, "OP_SEEK_BACK");
}

}  // namespace
}  // namespace haldrun
