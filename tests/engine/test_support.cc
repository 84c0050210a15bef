/*
 * Carries a test from a payload in memory to a recorded result. On systems other than Windows,
 * SetUp makes a scratch directory and moves the process into it, and TearDown moves back and
 * deletes it. The relative paths given to the file helpers, and payload.bin itself, therefore
 * depend on the current directory staying there during a test.
 */
#include "tests/engine/test_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/run.h"

namespace haldrun::testing {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void write_file(const std::string& path, std::string_view content) {
  // A bare name such as payload.bin has an empty parent, which create_directories would reject, so
  // "." stands in for it.
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path().empty() ? "." : std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}

void write_file(const std::string& path, const std::vector<uint8_t>& content) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

// A file that cannot be opened gives an empty string, just as an empty file does; exists() tells
// them apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ignored;
  // The link itself is looked at, not its target, so a dangling link counts as present. A failed
  // lookup counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

FileStamp stamp_of(std::string_view content) {
  return {uint32_t(content.size()), crc_extend(0, content.data(), content.size())};
}

std::vector<uint8_t> noise_bytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // The state wraps modulo 2^32 and its top byte is taken, as the low bits of such a generator
  // repeat soonest. Seed 0 gives 1013904223 first, hence the byte 60.
  for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  return bytes;
}

// The Windows build's own are in tests/windows/test_dir.cc: there each test
// has a drive C: of its own.
#ifndef _WIN32
void EngineTest::SetUp() {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  previous_dir_ = cwd;
  std::filesystem::path parent = prefer_tmpfs_ && access("/dev/shm", W_OK) == 0
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
  std::string pattern = (parent / "haldrun-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::filesystem::create_directory("AVELIN");
}

void EngineTest::TearDown() {
  // The process leaves the directory before it is removed. previous_dir_ is empty if SetUp could
  // not read the starting directory.
  if (!previous_dir_.empty()) (void)!chdir(previous_dir_.c_str());
  std::error_code ignored;
  // Owner rights are added back first, since a directory without them could not be emptied.
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(dir_, ignored);
}
#endif

PayloadWriter install_over_a_stamped_source(const std::string& stamped, const std::string& installed) {
  PayloadWriter p;
  // {1, 1} is a new-version stamp that DATA.BIN is not meant to match, so its block is not taken
  // as already done.
  p.check_source("DATA.BIN", stamp_of(stamped), {1, 1});
  p.open_target("DATA.$$$", 0);
  p.add(bytes_of(installed));
  p.close_target(stamp_of(installed));
  p.install("DATA.$$$", "DATA.BIN");
  p.open_source("DATA.BIN");
  p.open_target("COPY.$$$", 0);
  p.copy(installed.size());
  p.close_target(stamp_of(installed));
  p.close_source();
  p.end();
  return p;
}

RunResult EngineTest::run(const PayloadWriter& payload, const std::string& destination) {
  return run_bytes(payload.payload(), destination);
}

RunResult EngineTest::run_bytes(const std::vector<uint8_t>& file, const std::string& destination) {
  // Each call replaces payload.bin and records into a fresh RecordingIO, but the game files stay,
  // so a second run in one test meets what the first left.
  write_file("payload.bin", file);
  RecordingIO io;
  int code = execute_payload(io, destination, dir_ + "/payload.bin");
  return {code, io.out, io.err, io.keys};
}

}  // namespace haldrun::testing
