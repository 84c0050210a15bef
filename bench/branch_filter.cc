// The x86-64 branch filter (branch_filter.h) on one whole file. Filter
// both files of a pair and build on them to see what the differ and the
// compressor would gain.
// Usage: bench-branch-filter IN OUT
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "bench/branch_filter.h"
#include "bench/whole_input.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-branch-filter IN OUT\n");
    return 2;
  }
  std::vector<uint8_t> bytes = read_input("bench-branch-filter", argv[1]);
  size_t changed = bench::filter_branches(bytes.data(), bytes.size(), 0);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) return 1;
  std::fprintf(stderr, "%zu branches of %zu bytes\n", changed, bytes.size());
  return 0;
}
