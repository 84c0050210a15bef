// The stamp's CRC over a buffer in memory: the folded routine, the table
// fallback and, where the library is there, libdeflate's, whose value the
// stamp used to take (inverted on the way in and out). Prints MB/s, the
// median of the runs, for a few buffer sizes.
// Usage: bench-crc-speed [RUNS]      (default 9)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/format/crc.h"
#include "engine/format/format.h"

#ifdef HALDRUN_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using Extend = uint32_t (*)(uint32_t, const uint8_t*, size_t);

double median_mb_per_s(Extend extend, const std::vector<uint8_t>& data, size_t piece, int runs, uint32_t& crc) {
  std::vector<double> rates;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    crc = 0;
    for (size_t at = 0; at < data.size(); at += piece)
      crc = extend(crc, data.data() + at, std::min(piece, data.size() - at));
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rates.push_back(double(data.size()) / 1e6 / took.count());
  }
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

uint32_t whole(uint32_t crc, const uint8_t* p, size_t n) { return haldrun::crc_extend(crc, p, n); }

#ifdef HALDRUN_BENCH_LIBDEFLATE
uint32_t library(uint32_t crc, const uint8_t* p, size_t n) { return ~libdeflate_crc32(~crc, p, n); }
#endif

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  std::vector<uint8_t> data(256u << 20);
  std::mt19937 rng(1);
  for (auto& b : data) b = uint8_t(rng());
  struct Way {
    const char* name;
    Extend extend;
  };
  std::vector<Way> ways = {{"crc_extend (as the run picks)", whole}, {"tables", haldrun::crc::extend_by_tables}};
  if (haldrun::crc::folding_available()) ways.push_back({"folded", haldrun::crc::extend_folded});
  if (haldrun::crc::wide_folding_available()) ways.push_back({"wide", haldrun::crc::extend_wide});
#ifdef HALDRUN_BENCH_LIBDEFLATE
  ways.push_back({"libdeflate", library});
#endif
  std::printf(
      "| routine | 4 KiB pieces MB/s | 64 KiB pieces MB/s | 4 MiB pieces MB/s | crc |\n|---|---|---|---|---|\n");
  for (const Way& way : ways) {
    uint32_t crc = 0;
    double small = median_mb_per_s(way.extend, data, 4096, runs, crc);
    double middle = median_mb_per_s(way.extend, data, 64 << 10, runs, crc);
    double large = median_mb_per_s(way.extend, data, 4 << 20, runs, crc);
    std::printf("| %s | %.0f | %.0f | %.0f | %08X |\n", way.name, small, middle, large, crc);
  }
}
