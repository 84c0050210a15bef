/*
 * Builds the inputs of the pack tests and gives each test a directory to keep them in. Byte
 * strings are made from text, from seeded noise or by joining others, then written to disk and
 * read back whole. SetUp has to succeed before dir_ names a usable place, and TearDown removes the
 * whole tree under it.
 */
#include "pack_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace haldrun::pack::testing {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run; a
// failing case can be repeated.
Bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

void write_file(const std::string& path, const Bytes& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  // A fatal assertion leaves this helper alone; the calling test runs on, marked as failed.
  ASSERT_TRUE(out.good()) << path;
}

void write_file(const std::string& path, std::string_view content) { write_file(path, bytes_of(content)); }

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty bytes, not as an error.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void ScratchTest::SetUp() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/haldrun-pack-test.XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = pattern;
}

void ScratchTest::TearDown() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace haldrun::pack::testing
