// The installer's screens as a pipe receives them: the bare texts in UTF-8,
// written out here independently of the program's own tables.
#pragma once

#include <string>

#include "console/texts.h"
#include "host/cp437.h"

namespace haldrun::testing {

inline std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

inline const std::string kBoxTopUtf8 = "╔" + repeated("═", 47) + "╗\n";
inline const std::string kBoxSideUtf8 = "║" + std::string(47, ' ') + "║\n";
inline const std::string kBoxDividerUtf8 = "╠" + repeated("═", 47) + "╣\n";
inline const std::string kBoxBottomUtf8 = "╚" + repeated("═", 47) + "╝\n";
inline const char kTitleUtf8[] = "PROGRAMME D'INSTALLATION DE HALDRUN\n";
inline const char kQuestionUtf8[] = "Dites au programme d'install. où trouver AVELIN\n";
// The credit line is ours to word; its rules are tested on their own.
inline const std::string kCreditUtf8 = host::cp437_to_utf8(console::texts::kCredit);
// So is the notice in place of the screens on a terminal too small for them.
inline const std::string kWindowTooSmallUtf8 = host::cp437_to_utf8(console::texts::kWindowTooSmall);

inline const char kInstalledUtf8[] = "HALDRUN: Installation réussie\n";
inline const char kCancelledUtf8[] = "HALDRUN: Installation annulée\n";
inline const char kLeftUtf8[] = "HALDRUN: Retourner au DOS\n";
inline const char kKeyPromptUtf8[] = "\nAppuyer sur une touche pour continuer";

// The texts of control_bytes_payload as shown: each control byte as the
// code page's glyph, only the line ends kept.
inline const char kHeadingShownUtf8[] = "Titre ←[31mROUGE•◘!\r\nsuite♪fin\n";
inline const char kErrorShownUtf8[] = "AVELIN←]0;pris•.EXE introuvable";

inline std::string menu_stream() {
  return kBoxTopUtf8 + repeated(kBoxSideUtf8, 10) + kBoxDividerUtf8 + kBoxBottomUtf8 + kTitleUtf8 +
         "1. Installer HALDRUN sur le disque dur\n" + "2. Retourner au DOS\n" + kCreditUtf8;
}

inline std::string prompt_stream() {
  return kTitleUtf8 + std::string(kQuestionUtf8) + kBoxTopUtf8 + kBoxSideUtf8 + kBoxBottomUtf8 + kCreditUtf8;
}

// One drawing of the edit field: its 46 cells and the line end.
inline std::string field_stream(const std::string& text_utf8, int text_length) {
  return text_utf8 + std::string(46 - text_length, ' ') + "\n";
}

}  // namespace haldrun::testing
