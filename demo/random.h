// A small, seedable random source: the generators must give the same bytes
// for the same seed on every machine, so nothing here depends on <random>'s
// implementation-defined distributions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avelin {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  // splitmix64: tiny, fast, and its output is fixed by its definition.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, n); n > 0. The modulo bias is irrelevant here.
  uint64_t below(uint64_t n) { return next() % n; }
  // Uniform in [lo, hi], both included.
  int64_t range(int64_t lo, int64_t hi) { return lo + int64_t(below(uint64_t(hi - lo) + 1)); }
  bool chance(double p) { return unit() < p; }
  // Uniform in [0, 1).
  double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
  uint8_t byte() { return uint8_t(next()); }

  // A new source for a sub-task, so that adding draws to one part of a
  // generator does not shift the bytes of every part after it.
  Random fork(uint64_t salt) { return Random(next() ^ (salt * 0xD1B54A32D192ED03ull)); }

  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

 private:
  uint64_t state_;
};

}  // namespace avelin
