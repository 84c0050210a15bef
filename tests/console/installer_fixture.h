// Installers with payloads attached, and the game directories they update,
// in scratch directories of their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/format/payload_writer.h"

namespace haldrun::testing {

namespace fs = std::filesystem;

// A new directory under the system's temporary one, removed with its files.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The installer as built, without a payload.
fs::path bare_installer();

// A copy of the installer with payload attached, as dir/name, executable.
fs::path attach_payload(const fs::path& dir, const PayloadWriter& payload, std::string_view name = "INSTALLE");
// The same with the payload's bytes as they are (a compressed one).
fs::path attach_payload_bytes(const fs::path& dir, const std::vector<uint8_t>& bytes,
                              std::string_view name = "INSTALLE");
// The installer, the plain payload's stamp record and the payload, as
// haldrun-pack attach writes them.
std::string stamped_installer_bytes(const std::vector<uint8_t>& payload);

// The game file the update expects, and what the update makes of it.
inline constexpr char kGameFile[] = "AVELIN.EXE";
inline constexpr char kDataFile[] = "DONNEES.DAT";  // created under HALDRUN/
std::string old_game();
std::string new_game();
std::string new_data();

// dir/AVELIN.EXE in its old version (dir created).
void lay_down_game(const fs::path& game_dir);

// The update: a heading, the preflight checks, AVELIN.EXE rebuilt from the
// old one, HALDRUN\DONNEES.DAT created, then the end.
PayloadWriter update_payload();
// The same, the new game's bytes as a REPLACE over the old ones rather
// than an ADD after them.
PayloadWriter replaced_update_payload();
inline constexpr char kHeading[] = "Installation de HALDRUN\n";
// A run that stops at its check for the game: "AVELIN.EXE introuvable".
PayloadWriter missing_game_payload();
inline constexpr char kMissingGame[] = "AVELIN.EXE introuvable";
// Texts with control bytes in them, as a hostile payload would send them: a
// heading, then a check for a file that is missing, whose message is the
// run's error.
PayloadWriter control_bytes_payload();
inline constexpr char kHeadingWithControls[] = "Titre \x1b[31mROUGE\a\b!\r\nsuite\rfin\n";
inline constexpr char kErrorWithControls[] = "AVELIN\x1b]0;pris\a.EXE introuvable";
// count lines "ligne 1\n".. and the end: more progress than a screen holds.
PayloadWriter many_lines_payload(int count);

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);

}  // namespace haldrun::testing
