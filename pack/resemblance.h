// Which old files a new file resembles, found cheaply: samples of both,
// compared through one index of the old tree's samples.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace haldrun::pack {

// A sample is the hash of 8 bytes, kept where its top bits are zero: the
// same content gives the same samples wherever it stands in a file.
class ResemblanceIndex {
 public:
  // One sample in 2^rarity_bits positions, on average.
  explicit ResemblanceIndex(int rarity_bits) : rarity_bits_(rarity_bits) {}
  // The rarity that keeps the samples of total_bytes near a budget.
  static int rarity_for(uint64_t total_bytes);

  // Samples of old file number file.
  void add(uint32_t file, std::span<const uint8_t> bytes);
  // Once every old file is in.
  void seal();

  // The old files sharing samples with bytes, with their scores, highest
  // first (equals by file number). A sample that many files share says
  // little of which one it comes from: it weighs less, and from
  // kMostShared on, nothing. A file holding all of bytes' samples, none
  // shared with another file, scores samples * kUnshared.
  struct Found {
    std::vector<std::pair<uint32_t, uint64_t>> files;
    size_t samples = 0;
  };
  Found resembling(std::span<const uint8_t> bytes) const;

  static constexpr uint64_t kUnshared = 840;  // a sample in one file; divides by 1 to 8
  static constexpr size_t kMostShared = 8;

 private:
  std::vector<uint64_t> samples(std::span<const uint8_t> bytes) const;

  struct Entry {
    uint64_t sample;
    uint32_t file;
    bool operator<(const Entry& o) const { return sample != o.sample ? sample < o.sample : file < o.file; }
  };
  int rarity_bits_;
  std::vector<Entry> entries_;
};

}  // namespace haldrun::pack
