// What a peer's parse would cost in our format: reads the instruction
// listing of `xdelta3 printdelta` (a delta made with -N, so every copy is
// from the old file) and prices its adds and copies with our edit costs,
// the moves between copies included. Also prices it with the copies that
// do not pay for their moves turned into literals (each kept copy's
// predecessor sought among the 32 copies before it).
// Usage: xdelta3 printdelta D.vcdiff | bench-vcdiff-price NEW_SIZE
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/format/payload_writer.h"
#include "pack/edit_script.h"

namespace {

using haldrun::move_cost;
using haldrun::pack::copy_cost;
using haldrun::pack::literal_cost;

struct Copy {
  int64_t target, length, source;
};

// Lines "  OFFSET CODE TYPE SIZE @ADDR": the first instruction of each; a
// second one on the same line (rare) is left out, its bytes priced as literals.
std::vector<Copy> read_copies(std::FILE* in) {
  std::vector<Copy> copies;
  char line[512];
  while (std::fgets(line, sizeof line, in)) {
    long long offset, size;
    int code;
    char type[32], address[64] = "";
    if (std::sscanf(line, " %lld %d %31s %lld %63s", &offset, &code, type, &size, address) >= 4 &&
        !std::strncmp(type, "CPY", 3) && !std::strncmp(address, "S@", 2))
      copies.push_back({offset, size, std::atoll(address + 2)});
  }
  return copies;
}

size_t literals(int64_t count) { return count > 0 ? literal_cost(uint64_t(count)) : 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xdelta3 printdelta D.vcdiff | bench-vcdiff-price NEW_SIZE\n");
    return 2;
  }
  const int64_t new_size = std::atoll(argv[1]);
  std::vector<Copy> copies = read_copies(stdin);
  size_t every = 0;
  int64_t source = 0, target = 0;
  for (const Copy& c : copies) {
    every += literals(c.target - target) + move_cost(c.source - source) + copy_cost(uint64_t(c.length));
    source = c.source + c.length, target = c.target + c.length;
  }
  every += literals(new_size - target);
  // cheapest[i]: the bytes up to the end of copy i with copy i the last one
  // kept, the one kept before it among the previous kWindow.
  constexpr size_t kWindow = 32;
  std::vector<size_t> cheapest(copies.size());
  size_t best = literals(new_size);
  for (size_t i = 0; i < copies.size(); ++i) {
    const Copy& c = copies[i];
    size_t cost = literals(c.target) + move_cost(c.source) + copy_cost(uint64_t(c.length));
    for (size_t j = i > kWindow ? i - kWindow : 0; j < i; ++j) {
      const Copy& b = copies[j];
      if (b.target + b.length > c.target) continue;
      cost = std::min(cost, cheapest[j] + literals(c.target - b.target - b.length) +
                                move_cost(c.source - b.source - b.length) + copy_cost(uint64_t(c.length)));
    }
    cheapest[i] = cost;
    best = std::min(best, cost + literals(new_size - c.target - c.length));
  }
  std::printf("%zu copies; in our format: %zu bytes with every copy, %zu with the best subset\n", copies.size(), every,
              best);
}
