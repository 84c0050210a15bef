// The host layer: CP437 and UTF-8, and DOS paths on a POSIX disk.
#include <gtest/gtest.h>

#include "host/cp437.h"
#include "host/dos_path.h"
#include "tests/engine/test_support.h"

namespace haldrun::testing {
namespace {

TEST(Cp437, TextsBecomeUtf8AndBack) {
  EXPECT_EQ(host::cp437_to_utf8("r\x82ussie \x85 \xC9\xCD\xBB\n"), "réussie à ╔═╗\n");
  EXPECT_EQ(host::cp437_to_utf8(std::string("\x01\x7F\xFF", 3)), "\x01\x7F\u00A0");
  for (int b = 0; b < 256; ++b) {
    std::string one(1, char(b));
    EXPECT_EQ(host::utf8_to_cp437(host::cp437_to_utf8(one)), one) << b;
  }
  EXPECT_EQ(host::utf8_to_cp437("€"), std::nullopt);
  EXPECT_EQ(host::utf8_to_cp437("\xC3"), std::nullopt);  // cut short
}

class DosPathTest : public EngineTest {};

TEST_F(DosPathTest, Translation) {
  std::filesystem::create_directories("AVELIN/Maps/old");
  write_file("AVELIN/Maps/Level1.dat", "x");
  write_file("AVELIN/Maps/LEVEL1.DAT", "y");
  struct Case {
    std::string dos;
    std::string host;
  };
  const Case cases[] = {
      {"C:\\AVELIN\\", "AVELIN"},
      {"C:", "."},
      {"c:\\avelin\\MAPS\\level1.DAT", "AVELIN/Maps/LEVEL1.DAT"},  // first match in byte order
      {"C:\\AVELIN\\maps\\Level1.dat", "AVELIN/Maps/Level1.dat"},  // the exact spelling first
      {"C:\\AVELIN/MAPS//OLD\\", "AVELIN/Maps/old"},
      {"C:\\AVELIN\\NEW\\SUB\\F.DAT", "AVELIN/NEW/SUB/F.DAT"},     // missing: as spelled
      {"AVELIN\\MAPS", "AVELIN/Maps"},
      {"\\AVELIN", "AVELIN"},
      {"/TMP", "/tmp"},
      {"C:\\AVELIN\\\x82t\x82", "AVELIN/été"},
  };
  host::PathResolver remembering;
  for (int pass = 0; pass < 2; ++pass) {  // the second pass takes remembered directories
    for (const Case& c : cases) {
      EXPECT_EQ(host::to_host_path(c.dos), c.host) << c.dos;
      EXPECT_EQ(remembering.to_host(c.dos), c.host) << c.dos << ", pass " << pass;
    }
  }
}

TEST_F(DosPathTest, ARememberedDirectoryDoesNotHideANewName) {
  host::PathResolver paths;
  EXPECT_EQ(paths.to_host("C:\\AVELIN\\NEW\\F.DAT"), "AVELIN/NEW/F.DAT");
  std::filesystem::create_directory("AVELIN/new");
  EXPECT_EQ(paths.to_host("C:\\AVELIN\\NEW\\F.DAT"), "AVELIN/new/F.DAT");  // found once it exists
  write_file("AVELIN/new/f.dat", "x");
  EXPECT_EQ(paths.to_host("C:\\AVELIN\\NEW\\F.DAT"), "AVELIN/new/f.dat");
}

}  // namespace
}  // namespace haldrun::testing
