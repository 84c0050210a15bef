// Names as the payload carries them: what is refused, and temporary names.
#include "pack/names.h"

#include <gtest/gtest.h>

#include "pack/pack_error.h"

namespace haldrun::pack {
namespace {

TEST(PayloadName, SpellsPathsInCodePage437WithBackslashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"GAME.EXE", "GAME.EXE"},
      {"data/levels/l1.dat", "data\\levels\\l1.dat"},
      {"caf\xC3\xA9.txt", "caf\x82.txt"},  // é is 0x82
  };
  for (const auto& [relative, name] : cases) EXPECT_EQ(payload_name(relative), name);
}

TEST(PayloadName, RefusesWhatTheInstallerCannotUse) {
  const std::pair<std::string, const char*> cases[] = {
      {"\xE6\x97\xA5.dat", "code page 437"},
      {"bad\x01name", "control character"},
      {"tab\there", "control character"},
      {"a\\b", "backslash"},
      {"C:game", "drive"},
      {"a/../b", "\"..\""},
      {"/abs", "relative"},
      {std::string(128, 'x'), "127"},
  };
  for (const auto& [relative, reason] : cases) {
    try {
      payload_name(relative);
      ADD_FAILURE() << relative << " was accepted";
    } catch (const PackError& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(payload_name(std::string(127, 'x')).size(), 127u);
}

TEST(TemporaryName, ReplacesTheExtensionOfTheBaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"GAME.EXE", "GAME.$$$"}, {"data\\levels\\l1.dat", "l1.$$$"}, {"README", "README.$$$"},
      {"a.tar.gz", "a.tar.$$$"}, {".profile", ".profile.$$$"}, {"dir.d\\file", "file.$$$"},
  };
  for (const auto& [name, temporary] : cases) EXPECT_EQ(temporary_name(name), temporary) << name;
}

}  // namespace
}  // namespace haldrun::pack
