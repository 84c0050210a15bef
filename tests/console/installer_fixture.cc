/*
 * Builds what the installer tests run on: scratch directories, small fake game files, payloads
 * written command by command, and installer files made by appending a payload to the built
 * program. The payload builders derive sizes and stamps from the same old and new texts that the
 * tests later compare with the disk, so changing a text carries through. File helpers throw on
 * failure, which ends a test instead of letting it go on with missing data.
 */
#include "installer_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/format/format.h"
#include "engine/format/payload_stamp.h"

namespace haldrun::testing {

namespace {

FileStamp stamp_of(std::string_view bytes) {
  return {uint32_t(bytes.size()), crc_extend(0, bytes.data(), bytes.size())};
}

// The span owns nothing: a temporary passed here lives only until the end of the calling
// statement.
std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The cut falls just after "-- le", so the new game is these 24 bytes and 17 new ones, 41 against
// the old 49.
constexpr size_t kKeptPrefix = 24;  // of the old game, copied into the new one

}  // namespace

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "haldrun-console-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string, which then holds the real name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path bare_installer() { return HALDRUN_INSTALLER_PATH; }

fs::path attach_payload(const fs::path& dir, const PayloadWriter& payload, std::string_view name) {
  return attach_payload_bytes(dir, payload.payload(), name);
}

fs::path attach_payload_bytes(const fs::path& dir, const std::vector<uint8_t>& bytes, std::string_view name) {
  fs::path installer = dir / name;
  write_file(installer, read_file(bare_installer()) + std::string(bytes.begin(), bytes.end()));
  // A newly written file has no execute permission, and the tests start this one as a program.
  fs::permissions(installer, fs::perms::owner_all, fs::perm_options::replace);
  return installer;
}

std::string stamped_installer_bytes(const std::vector<uint8_t>& payload) {
  char record[kStampRecordSize];
  // The record holds the length and CRC of the payload alone, and goes between program and
  // payload.
  encode_stamp_record(reinterpret_cast<uint8_t*>(record),
                      {payload.size(), crc_extend(0, payload.data(), payload.size())});
  return read_file(bare_installer()) + std::string(record, sizeof record) + std::string(payload.begin(), payload.end());
}

std::string old_game() { return "AVELIN version 1.0 -- le jeu tel qu'il est vendu\n"; }
std::string new_game() { return old_game().substr(0, kKeptPrefix) + "avec HALDRUN 1.1\n"; }
std::string new_data() { return "Les cartes et les voix de HALDRUN\n"; }

void lay_down_game(const fs::path& game_dir) {
  fs::create_directories(game_dir);
  write_file(game_dir / kGameFile, old_game());
}

namespace {

PayloadWriter update_payload_with(bool replaced) {
  PayloadWriter w;
  w.message(kHeading);
  w.find_source(kMissingGame, {kGameFile});
  w.check_source(kGameFile, stamp_of(old_game()), stamp_of(new_game()));
  w.need_space(4096);
  w.open_target("AVELIN.$$$", uint32_t(new_game().size()));
  w.open_source(kGameFile);
  if (replaced) {  // over the old bytes, the kept ones among them
    w.copy(8);
    // Replaces 33 bytes at offsets 8 to 40, all within the old game; the first 16 equal the old
    // ones.
    w.replace(as_bytes(new_game().substr(8)));
  } else {
    w.copy(kKeptPrefix);
    w.add(as_bytes(new_game().substr(kKeptPrefix)));
  }
  w.close_source();
  w.close_target(stamp_of(new_game()));
  w.install("AVELIN.$$$", kGameFile);
  // Split in two because the hex escape would otherwise take the following "a" as another digit.
  w.message(
      "cr\x82"
      "ation HALDRUN\\DONNEES.DAT ... ");
  w.open_target("DONNEES.$$$", uint32_t(new_data().size()));
  w.add(as_bytes(new_data()));
  w.close_target(stamp_of(new_data()));
  w.install("DONNEES.$$$", "HALDRUN\\DONNEES.DAT");
  w.end();
  return w;
}

}  // namespace

PayloadWriter update_payload() { return update_payload_with(false); }
PayloadWriter replaced_update_payload() { return update_payload_with(true); }

PayloadWriter missing_game_payload() {
  PayloadWriter w;
  w.message(kHeading);
  w.find_source(kMissingGame, {kGameFile});
  w.end();
  return w;
}

PayloadWriter control_bytes_payload() {
  PayloadWriter w;
  w.message(kHeadingWithControls);
  // No helper here creates ABSENT.EXE, so this check fails even where the game is laid down.
  w.find_source(kErrorWithControls, {"ABSENT.EXE"});
  w.end();
  return w;
}

PayloadWriter many_lines_payload(int count) {
  PayloadWriter w;
  for (int i = 1; i <= count; ++i) w.message("ligne " + std::to_string(i) + "\n");
  w.end();
  return w;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
  // Truncating an existing file keeps its permissions, so an attached installer stays executable
  // when rewritten.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace haldrun::testing
