// The differ alone on one pair of files: the encoded size of its edits and
// the time it takes, for trying matcher changes without a whole build.
// Usage: bench-differ-pair OLD NEW [THREADS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/whole_input.h"
#include "pack/differ.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: bench-differ-pair OLD NEW [THREADS]\n");
    return 2;
  }
  std::vector<uint8_t> old_file = read_input("bench-differ-pair", argv[1]), new_file = read_input("bench-differ-pair", argv[2]);
  unsigned threads = argc == 4 ? unsigned(std::atoi(argv[3])) : 0;
  auto start = std::chrono::steady_clock::now();
  haldrun::pack::EditScript script = haldrun::pack::diff(old_file, new_file, threads);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // What the edits spend their bytes on.
  using Kind = haldrun::pack::Edit::Kind;
  size_t copied = 0, copies = 0, copy_bytes = 0, literals = 0, literal_runs = 0, literal_bytes = 0;
  size_t near = 0, near_bytes = 0, far = 0, far_bytes = 0;
  for (const haldrun::pack::Edit& e : script.edits()) {
    uint64_t n = uint64_t(std::llabs(e.amount()));
    switch (e.kind()) {
      case Kind::Copy: copied += n, ++copies, copy_bytes += haldrun::pack::copy_cost(n); break;
      case Kind::Add:
      case Kind::Replace: literals += n, ++literal_runs, literal_bytes += haldrun::pack::literal_cost(n) - n; break;
      case Kind::Move:
        (n > 65794 ? far : near)++;
        (n > 65794 ? far_bytes : near_bytes) += haldrun::move_cost(e.amount());
        break;
    }
  }
  std::printf("edits %zu bytes in %.2f s (%.1f MB/s of old)\n", script.encoded_size(), seconds,
              double(old_file.size()) / 1e6 / seconds);
  std::printf("  %zu copies of %zu bytes: %zu bytes\n", copies, copied, copy_bytes);
  std::printf("  %zu literal runs of %zu bytes: %zu bytes of opcodes and counts\n", literal_runs, literals,
              literal_bytes);
  std::printf("  %zu near moves: %zu bytes; %zu far moves: %zu bytes\n", near, near_bytes, far, far_bytes);
}
