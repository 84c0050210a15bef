// Shared pieces of haldrun-pack's tests: a scratch directory and files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace haldrun::pack::testing {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view text);
Bytes random_bytes(size_t size, uint32_t seed);
// The parts one after another.
Bytes concat(const std::vector<Bytes>& parts);
void write_file(const std::string& path, const Bytes& content);
void write_file(const std::string& path, std::string_view content);
Bytes read_file(const std::string& path);

// Each test works in a fresh directory of its own, removed afterwards.
class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }
  std::string dir_;
};

}  // namespace haldrun::pack::testing
