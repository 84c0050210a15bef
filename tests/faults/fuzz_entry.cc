#include "tests/faults/fuzz_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "engine/run/commands.h"
#include "engine/run/run_state.h"
#include "engine/run/silent_io.h"

namespace haldrun::testing {

namespace {

namespace fs = std::filesystem;

void write_whole(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}

// A directory of our own, on a RAM disk where there is one: every target
// is fsynced. It goes when the process ends normally, a failed test's too.
struct ScratchDir {
  ScratchDir() {
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "haldrun-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::current_path(path.parent_path(), ignored);
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// ".." followed by a separator, anywhere: a name that holds it could lead
// out of AVELIN/ and its parent. A final ".." reaches the scratch
// directory at most, and " ... " in a message stays allowed.
bool climbs_out(std::string_view bytes) {
  for (size_t at = bytes.find(".."); at != std::string_view::npos; at = bytes.find("..", at + 1))
    if (at + 2 < bytes.size() && (bytes[at + 2] == '\\' || bytes[at + 2] == '/')) return true;
  return false;
}

void reset_game_dir() {
  std::error_code ignored;
  fs::remove_all("AVELIN", ignored);
  std::string game(1000, '\0');
  for (size_t i = 0; i < game.size(); ++i) game[i] = char(i * 7 + i / 256);
  write_whole("AVELIN/A", "");
  write_whole("AVELIN/GAME.EXE", game);
  write_whole("AVELIN/DATA/LEVELS.DAT", "level one\nlevel two\n");
}

}  // namespace

int run_fuzzed_payload(const uint8_t* data, size_t size) {
  static const ScratchDir scratch_dir;
  const fs::path& scratch = scratch_dir.path;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (climbs_out(bytes)) return -1;
  fs::current_path(scratch);
  reset_game_dir();
  write_whole(scratch / "payload.bin", bytes);
  SilentRunIO io;
  return execute_payload(io, "C:\\AVELIN\\", (scratch / "payload.bin").string());
}

}  // namespace haldrun::testing
