/*
 * Scores old files by the hashed 8-byte windows they share with a new one. Both sides go through
 * samples(), so equal content gives equal hashes. Every add() must come before seal(), whose
 * sorting the binary search in resembling() relies on.
 */
#include "pack/resemblance.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace haldrun::pack {

namespace {

constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;  // odd: every bit of the 8 bytes reaches the top ones
// About this many samples of the old tree at most: 16 bytes each.
constexpr uint64_t kSampleBudget = uint64_t(2) << 20;
constexpr int kFewestRarityBits = 5;

}  // namespace

// 64 MiB stays at 5 bits, as 2^26 >> 5 just meets the budget; 128 MiB needs 6.
int ResemblanceIndex::rarity_for(uint64_t total_bytes) {
  int bits = kFewestRarityBits;
  while ((total_bytes >> bits) > kSampleBudget && bits < 30) ++bits;
  return bits;
}

std::vector<uint64_t> ResemblanceIndex::samples(std::span<const uint8_t> bytes) const {
  std::vector<uint64_t> out;
  // Fewer than 8 bytes give no samples.
  for (size_t i = 0; i + 8 <= bytes.size(); ++i) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    uint64_t hash = word * kMix;
    if (hash >> (64 - rarity_bits_) == 0) out.push_back(hash);
  }
  std::sort(out.begin(), out.end());
  // Repeats within a file count once, so equal entries in the index stand for different files.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void ResemblanceIndex::add(uint32_t file, std::span<const uint8_t> bytes) {
  for (uint64_t s : samples(bytes)) entries_.push_back({s, file});
}

void ResemblanceIndex::seal() { std::sort(entries_.begin(), entries_.end()); }

ResemblanceIndex::Found ResemblanceIndex::resembling(std::span<const uint8_t> bytes) const {
  std::unordered_map<uint32_t, uint64_t> scores;
  std::vector<uint64_t> own = samples(bytes);
  for (uint64_t s : own) {
    // File 0 sorts lowest, so the search lands on the sample's first entry.
    auto first = std::lower_bound(entries_.begin(), entries_.end(), Entry{s, 0});
    auto last = first;
    while (last != entries_.end() && last->sample == s) ++last;
    size_t shared = size_t(last - first);
    if (shared == 0 || shared >= kMostShared) continue;
    // One holder gets 840, two get 420 each, seven 120 each.
    for (auto e = first; e != last; ++e) scores[e->file] += kUnshared / shared;
  }
  std::vector<std::pair<uint32_t, uint64_t>> ranked(scores.begin(), scores.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  return {std::move(ranked), own.size()};
}

}  // namespace haldrun::pack
