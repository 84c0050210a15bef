// Every fixed text of the menu and the destination prompt, in code page 437
// (é = \x82, ç = \x87, ê = \x88, ù = \x97; ╔ ╗ ╚ ╝ ═ ║ ╠ ╣ = C9 BB C8 BC CD BA CC B9).
// A hex escape is closed by splitting the literal.
#pragma once

namespace haldrun::console::texts {

// The four box lines: 50 characters each, "\n" included.
#define HALDRUN_FILL47(c) c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c c
inline constexpr char kBoxTop[] = "\xC9" HALDRUN_FILL47("\xCD") "\xBB\n";
inline constexpr char kBoxSide[] = "\xBA" HALDRUN_FILL47(" ") "\xBA\n";
inline constexpr char kBoxDivider[] = "\xCC" HALDRUN_FILL47("\xCD") "\xB9\n";
inline constexpr char kBoxBottom[] = "\xC8" HALDRUN_FILL47("\xCD") "\xBC\n";
#undef HALDRUN_FILL47

inline constexpr char kTitle[] = "PROGRAMME D'INSTALLATION DE HALDRUN\n";
inline constexpr char kChoiceInstall[] = "1. Installer HALDRUN sur le disque dur\n";
inline constexpr char kChoiceLeave[] = "2. Retourner au DOS\n";
inline constexpr char kQuestion[] = "Dites au programme d'install. o\x97 trouver AVELIN\n";

// Ours to word: row 23 of the menu and of the prompt.
inline constexpr char kCredit[] = "Programme d'installation con\x87u par l'\x82quipe de HALDRUN\n";

// Ours to word: shown in place of the screen on a terminal too small for it.
inline constexpr char kWindowTooSmall[] = "Agrandir la fen\x88tre : au moins 80 colonnes sur 24 lignes";

inline constexpr char kDefaultDirectory[] = "C:\\AVELIN";

inline constexpr char kInstalled[] = "HALDRUN: Installation r\x82ussie\n";
inline constexpr char kCancelled[] =
    "HALDRUN: Installation annul\x82"
    "e\n";
inline constexpr char kLeft[] = "HALDRUN: Retourner au DOS\n";

}  // namespace haldrun::console::texts
