// The engine tests' shared pieces on Windows. Each test runs under wine on
// a drive C: of its own (wine_run.sh), so its directory is C:\ itself and
// the default destination C:\AVELIN\ is a real path on a real drive.
#include "tests/engine/test_support.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/commands.h"

namespace haldrun::testing {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void write_file(const std::string& path, std::string_view content) {
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}

void write_file(const std::string& path, const std::vector<uint8_t>& content) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

FileStamp stamp_of(std::string_view content) {
  return {uint32_t(content.size()), crc_extend(0, content.data(), content.size())};
}

namespace {

// Read-only files are removed too, as on POSIX.
void remove_tree(const fs::path& root) {
  std::error_code ignored;
  if (fs::is_directory(root, ignored))
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored))
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesW(root.c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(root, ignored);
}

}  // namespace

void EngineTest::SetUp() {
  previous_dir_ = fs::current_path().string();
  dir_ = "C:";
  fs::current_path("C:\\");
  remove_tree("C:\\AVELIN");
  fs::create_directory("AVELIN");
}

void EngineTest::TearDown() {
  fs::current_path(previous_dir_);
  remove_tree("C:\\AVELIN");
  remove_tree("C:\\payload.bin");
}

RunResult EngineTest::run(const PayloadWriter& payload, const std::string& destination) {
  return run_bytes(payload.payload(), destination);
}

RunResult EngineTest::run_bytes(const std::vector<uint8_t>& file, const std::string& destination) {
  write_file("C:\\payload.bin", file);
  RecordingIO io;
  int code = execute_payload(io, destination, "C:\\payload.bin");
  return {code, io.out, io.err, io.keys};
}

}  // namespace haldrun::testing
