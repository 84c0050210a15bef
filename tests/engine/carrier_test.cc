// Where a program's image ends, read from its own headers, and what the
// stamp record behind it says of the payload the trailer places.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "engine/format/carrier.h"
#include "engine/format/format.h"
#include "engine/format/payload_stamp.h"
#include "engine/format/signed_program.h"
#include "host/disk.h"

namespace haldrun::testing {
namespace {

using Bytes = std::vector<uint8_t>;

ReadAt read_from(const Bytes& bytes) {
  return [&bytes](uint64_t offset, uint8_t* out, size_t size) {
    if (offset > bytes.size() || bytes.size() - offset < size) return false;
    std::copy_n(bytes.begin() + long(offset), size, out);
    return true;
  };
}

Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void put_u16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// An ELF64 header with one program header, a section header table of two
// entries at 0x200 (the second with bytes up to 0x300), and nothing else.
Bytes small_elf() {
  Bytes b(0x300 + 2 * 64);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  encode_u32le(b.data() + 0x20, 64);     // e_phoff
  encode_u32le(b.data() + 0x28, 0x300);  // e_shoff
  put_u16(b, 0x34, 64);
  put_u16(b, 0x36, 56);
  put_u16(b, 0x38, 1);
  put_u16(b, 0x3A, 64);
  put_u16(b, 0x3C, 2);
  encode_u32le(b.data() + 64 + 0x08, 0);      // p_offset
  encode_u32le(b.data() + 64 + 0x20, 0x100);  // p_filesz
  uint8_t* second = b.data() + 0x300 + 64;
  encode_u32le(second + 4, 1);  // SHT_PROGBITS
  encode_u32le(second + 0x18, 0x200);
  encode_u32le(second + 0x20, 0x100);
  return b;
}

// A PE with one section of raw bytes [0x400, 0x600) and, when symbols, a
// COFF symbol table of 2 entries and 10 bytes of strings behind it.
Bytes small_pe(bool symbols) {
  Bytes b(symbols ? 0x600 + 36 + 10 : 0x600);
  b[0] = 'M';
  b[1] = 'Z';
  encode_u32le(b.data() + 0x3C, 0x80);
  uint8_t* pe = b.data() + 0x80;
  encode_u32le(pe, 0x00004550);
  put_u16(b, 0x80 + 6, 1);     // NumberOfSections
  put_u16(b, 0x80 + 20, 240);  // SizeOfOptionalHeader
  if (symbols) {
    encode_u32le(pe + 12, 0x600);
    encode_u32le(pe + 16, 2);
    encode_u32le(b.data() + 0x600 + 36, 10);
  }
  encode_u32le(pe + 24 + 60, 0x400);  // SizeOfHeaders
  uint8_t* section = pe + 24 + 240;
  encode_u32le(section + 16, 0x200);  // SizeOfRawData
  encode_u32le(section + 20, 0x400);  // PointerToRawData
  return b;
}

TEST(CarrierTest, TheLinkedEndOfSmallProgramsIsTheirLastByte) {
  for (const Bytes& program : {small_elf(), small_pe(false), small_pe(true)})
    EXPECT_EQ(linked_program_end(read_from(program)), program.size());
}

TEST(CarrierTest, OtherFilesHaveNoLinkedEnd) {
  Bytes text(100, 'x'), cut_elf = small_elf(), cut_pe = small_pe(true), vast_elf = small_elf();
  cut_elf.resize(0x300 + 64);       // its section headers cut
  cut_pe.resize(0x600 + 36);        // its strings' size cut
  put_u16(vast_elf, 0x36, 0xFFFF);  // 4 GiB of program headers asked for, not allocated
  put_u16(vast_elf, 0x38, 0xFFFF);
  for (const Bytes& b : {text, Bytes{}, cut_elf, cut_pe, vast_elf})
    EXPECT_EQ(linked_program_end(read_from(b)), std::nullopt);
}

// This test's own program, as its linker wrote it: nothing follows its
// sections (or, on Windows, its symbols).
TEST(CarrierTest, ThisProgramEndsWhereItsHeadersSay) {
  auto own = host::own_executable_path();
  ASSERT_TRUE(own);
  Bytes program = file_bytes(*own);
  EXPECT_EQ(linked_program_end(read_from(program)), program.size());
  EXPECT_EQ(installer_image_end(read_from(program)), std::nullopt);  // no kBareInstallerEnd behind it
}

// The small ELF as an installer: image, marker, then what follows.
struct Carried {
  Bytes bytes;
  uint64_t payload_start;
};

Bytes bare_installer() {
  Bytes b = small_elf();
  b.insert(b.end(), std::begin(kBareInstallerEnd), std::end(kBareInstallerEnd));
  return b;
}

Carried carrying(const Bytes& in_front, size_t payload_size) {
  Carried c{bare_installer(), 0};
  c.bytes.insert(c.bytes.end(), in_front.begin(), in_front.end());
  c.payload_start = c.bytes.size();
  c.bytes.resize(c.bytes.size() + payload_size, 0x5A);
  return c;
}

Bytes record_for(uint64_t length) {
  Bytes r(kStampRecordSize);
  encode_stamp_record(r.data(), {length, 0x12345678});
  return r;
}

TEST(CarrierTest, TheRecordBehindTheImageStampsThePayloadTheTrailerPlaces) {
  Carried c = carrying(record_for(300), 300);
  StampedSpan s = find_payload_stamp(read_from(c.bytes), c.payload_start, c.bytes.size());
  EXPECT_EQ(s.state, StampedSpan::Stamped);
  EXPECT_EQ(s.stamp, (PayloadStamp{300, 0x12345678}));
}

// A Windows installer's payload stands behind up to 7 zeros that end it on
// an 8-byte boundary; more are no alignment.
TEST(CarrierTest, TheRecordStampsAPayloadBehindItsAlignment) {
  for (size_t pad = 0; pad <= kPayloadAlignment; ++pad) {
    Bytes in_front = record_for(300);
    in_front.resize(in_front.size() + pad, 0);
    Carried c = carrying(in_front, 300);
    StampedSpan s = find_payload_stamp(read_from(c.bytes), c.payload_start, c.bytes.size());
    EXPECT_EQ(s.state, pad < kPayloadAlignment ? StampedSpan::Stamped : StampedSpan::Damaged) << pad;
  }
}

TEST(CarrierTest, ARecordThatCannotBeThePayloadsIsDamage) {
  struct Case {
    const char* what;
    Carried carried;
    long start_shift;  // of the payload as its trailer places it
    StampedSpan::State state;
  };
  Bytes magic_off = record_for(300);
  magic_off[3] ^= 0x01;
  const Case cases[] = {
      {"payload right behind the image", carrying({}, 300), 0, StampedSpan::Unstamped},
      {"a record's room without its magic", carrying(magic_off, 300), 0, StampedSpan::Damaged},
      {"a length that is not the payload's", carrying(record_for(299), 300), 0, StampedSpan::Damaged},
      {"a trailer placing the payload later", carrying(record_for(300), 300), 1, StampedSpan::Damaged},
      {"a trailer placing it earlier", carrying(record_for(300), 300), -1, StampedSpan::Damaged},
      {"a payload stacked by hand behind another", carrying(Bytes(50, 0x11), 300), 0, StampedSpan::Unstamped},
  };
  for (const Case& c : cases) {
    uint64_t start = c.carried.payload_start + uint64_t(c.start_shift);
    EXPECT_EQ(find_payload_stamp(read_from(c.carried.bytes), start, c.carried.bytes.size()).state, c.state) << c.what;
  }
}

TEST(CarrierTest, ARecordRoundTripsItsStamp) {
  Bytes r(kStampRecordSize);
  PayloadStamp big{0x1'2345'6789ull, 0xDEADBEEF};
  encode_stamp_record(r.data(), big);
  EXPECT_EQ(decode_stamp_record(r.data()), big);
  EXPECT_TRUE(std::equal(std::begin(kStampRecordMagic), std::end(kStampRecordMagic), r.begin()));
  r[0] ^= 0x01;
  EXPECT_EQ(decode_stamp_record(r.data()), std::nullopt);
}

}  // namespace
}  // namespace haldrun::testing
