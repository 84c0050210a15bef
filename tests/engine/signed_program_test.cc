// Where a payload ends: before a signed Windows program's certificate
// table, named by its PE header's security directory, and at the file's end
// in every other file.
#include <gtest/gtest.h>

#include "engine/format/format.h"
#include "engine/format/signed_program.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

// The PE header's offset, which bytes() stores at 0x3C. The directory patch in the signed run
// below counts from it as well.
constexpr uint32_t kPeAt = 0x80;

// The headers of a PE program as far as the security directory, then body
// bytes; the directory names a table of table_size bytes at table_at.
struct FakeProgram {
  // Only 0x20B selects the PE32+ offsets in bytes(). Other values get the PE32 layout, so the
  // 0x107 case differs from the signed PE32 one in its magic alone.
  uint16_t magic = 0x20B;  // PE32+
  uint32_t directories = 16;
  uint32_t table_at = 0;
  uint32_t table_size = 0;
  size_t body = 1000;

  std::vector<uint8_t> bytes() const {
    // The signature and file header take 24 bytes, the optional header 240: PE32+'s 112 fixed
    // bytes and sixteen directories of 8. The 0x5A fill keeps fields not set below from reading as
    // zero.
    std::vector<uint8_t> b(kPeAt + 24 + 240 + body, 0x5A);
    b[0] = 'M', b[1] = 'Z';
    encode_u32le(b.data() + 0x3C, kPeAt);
    encode_u32le(b.data() + kPeAt, 0x00004550);
    b[kPeAt + 20] = 240, b[kPeAt + 21] = 0;  // SizeOfOptionalHeader
    uint8_t* optional = b.data() + kPeAt + 24;
    optional[0] = uint8_t(magic), optional[1] = uint8_t(magic >> 8);
    bool wide = magic == 0x20B;
    encode_u32le(optional + (wide ? 108 : 92), directories);
    // The security directory is entry 4, 32 bytes into the array. It is written even when
    // directories is 4, so that only the count says it is absent.
    uint8_t* security = optional + (wide ? 112 : 96) + 4 * 8;
    encode_u32le(security, table_at);
    encode_u32le(security + 4, table_size);
    return b;
  }
};

uint64_t end_of(const std::vector<uint8_t>& bytes) {
  ReadAt read = [&](uint64_t offset, uint8_t* out, size_t size) {
    // The offset is tested first so that the subtraction cannot wrap, and no sum is formed that
    // could overflow.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::copy_n(bytes.begin() + long(offset), size, out);
    return true;
  };
  return payload_end(read, bytes.size());
}

struct EndCase {
  const char* what;
  FakeProgram program;
  bool before_table;  // else at the file's end
};

// A program of 1,368 bytes: headers, then its body.
constexpr uint32_t kSize = kPeAt + 24 + 240 + 1000;

class PayloadEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(PayloadEndTest, IsBeforeTheTableThatEndsTheFileOnly) {
  const EndCase& c = GetParam();
  std::vector<uint8_t> bytes = c.program.bytes();
  EXPECT_EQ(end_of(bytes), c.before_table ? c.program.table_at : bytes.size()) << c.what;
}

// kSize is 1392, which puts table_at at 792. A table of 600 ends exactly at 1392, one of 500
// leaves 100 bytes behind it, and one of 700 would reach 1492. For the table of no bytes, table_at
// and the file's end are the same number.
INSTANTIATE_TEST_SUITE_P(
    Programs, PayloadEndTest,
    ::testing::Values(EndCase{"unsigned", {}, false},
                      EndCase{"signed, PE32+", {.table_at = kSize - 600, .table_size = 600}, true},
                      EndCase{"signed, PE32", {.magic = 0x10B, .table_at = kSize - 600, .table_size = 600}, true},
                      EndCase{"a table with bytes behind it", {.table_at = kSize - 600, .table_size = 500}, false},
                      EndCase{"a table past the end", {.table_at = kSize - 600, .table_size = 700}, false},
                      EndCase{"a table of no bytes", {.table_at = kSize, .table_size = 0}, false},
                      EndCase{"no security directory", {.directories = 4, .table_at = kSize - 600, .table_size = 600},
                              false},
                      EndCase{"an optional header of neither kind",
                              {.magic = 0x107, .table_at = kSize - 600, .table_size = 600},
                              false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(PayloadEnd, OfOtherFilesIsTheirEnd) {
  std::vector<uint8_t> signed_program = FakeProgram{.table_at = kSize - 600, .table_size = 600}.bytes();
  std::vector<uint8_t> elf = signed_program;
  // The header offset and the directory still name a table that ends the file; the first two bytes
  // alone make it another kind.
  elf[0] = 0x7F, elf[1] = 'E';
  EXPECT_EQ(end_of(elf), elf.size());
  std::vector<uint8_t> pe_past_the_end = signed_program;
  // Ten bytes remain from there, fewer than the 24 of a signature and file header.
  encode_u32le(pe_past_the_end.data() + 0x3C, kSize - 10);
  EXPECT_EQ(end_of(pe_past_the_end), pe_past_the_end.size());
  // Too short to hold the offset at 0x3C, so a read there returns false.
  std::vector<uint8_t> short_mz = {'M', 'Z', 0, 0};
  EXPECT_EQ(end_of(short_mz), short_mz.size());
  EXPECT_EQ(end_of({}), 0u);
}

class SignedRunTest : public EngineTest {};

// The payload ends before the table: its trailer is found there.
TEST_F(SignedRunTest, ThePayloadBeforeTheCertificateTableRuns) {
  PayloadWriter p;
  p.message("hello");
  p.end();
  std::vector<uint8_t> file = FakeProgram{.body = 0}.bytes();
  auto payload = p.payload();
  file.insert(file.end(), payload.begin(), payload.end());
  uint32_t table_at = uint32_t(file.size());
  file.resize(file.size() + 600, 0xEE);
  // The table's place is known only once the payload is appended behind the 392 header bytes, so
  // the entry is filled in here, at its PE32+ position.
  encode_u32le(file.data() + kPeAt + 24 + 112 + 32, table_at);
  encode_u32le(file.data() + kPeAt + 24 + 112 + 36, 600);
  RunResult r = run_bytes(file);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "hello\nAppuyer sur une touche pour continuer");
}

}  // namespace
}  // namespace haldrun::testing
