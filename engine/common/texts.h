// Every fixed text of the patch run, in code page 437 (é = \x82, à = \x85,
// è = \x8A, ê = \x88). A hex escape is closed by splitting the literal.
// %N stands where a name goes: a payload's, or the DestinationDir.
#pragma once

namespace haldrun::texts {

// Payload container.
inline constexpr char kCloseFirst[] = "failed to close previous patchfile";
inline constexpr char kCouldntOpen[] = "couldn't open %N";
inline constexpr char kUnopenedRead[] = "read from unopened patch file";
inline constexpr char kReadError[] = "read error on patch file";
inline constexpr char kNotOpen[] = "patch file not open";
inline constexpr char kStringTooLong[] = "string too long in patch file";

// Run driver, formatter, allocation.
inline constexpr char kUnknownCommand[] = "unknown patch command";
inline constexpr char kOutOfMemory[] = "out of memory";
inline constexpr char kKeyPrompt[] = "\nAppuyer sur une touche pour continuer";
inline constexpr char kCreationLabel[] =
    "cr\x82"
    "ation en cours";
inline constexpr char kCreationFormat[] = "%s %N%s";
inline constexpr char kPlainFormat[] = "%s";

// Source and target files.
inline constexpr char kTargetAlreadyOpen[] = "target already open";
inline constexpr char kTargetNotOpen[] = "target not open";
inline constexpr char kSourceAlreadyOpen[] = "source already open";
inline constexpr char kSourceNotOpen[] = "source not open";
inline constexpr char kChecksumFormat[] = "%s %N";
inline constexpr char kChecksumFailed[] =
    "\x82"
    "chec du total de contr\x93le sur";
inline constexpr char kUpdatingFormat[] = "%s %N ... ";
inline constexpr char kUpdating[] = "mise \x85 jour en cours";
inline constexpr char kNameOutside[] = "name outside the game directory: %N";
inline constexpr char kAlreadyUpToDate[] = "d\x82j\x85 \x85 jour";  // a block passed over

// Preflight.
inline constexpr char kTooManyFiles[] = "too many files in findsource";
inline constexpr char kGetfreeError[] = "error in getfree";
inline constexpr char kSpaceFormat[] = "%s%s %d %s %d\n";
inline constexpr char kNotEnoughSpace[] = "pas assez d'espace libre sur le disque pour les mises \x85 jour\n";
inline constexpr char kRequires[] =
    "n\x82"
    "cessite";
inline constexpr char kFound[] = "trouv\x82";
inline constexpr char kAlreadyUpdated[] = "fichier d\x82j\x85 mis \x85 jour";
inline constexpr char kMismatchFormat[] = "%s '%N' %s %d\n";
inline constexpr char kCannotUpdate[] = "mise \x85 jour impossible";
inline constexpr char kDifferentFile[] = "fichier diff\x82rent\nla taille devrait \x88tre";

// One run at a time on a game directory.
inline constexpr char kRunInProgress[] = "installation d\x82j\x85 en cours dans %N";

// Installation.
inline constexpr char kCompleted[] = "completed\n";
inline constexpr char kCouldntInstall[] = "couldn't install %N";

}  // namespace haldrun::texts
