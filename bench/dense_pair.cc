// bench-dense-pair: an old and a new file whose payload is dense in commands,
// as a table of records whose fields all changed makes it: every few bytes
// one changes, now and then one is inserted, so the differ writes a command
// for every 4 or so bytes.
//   bench-dense-pair OLD NEW SIZE
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

bool write_file(const char* path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench-dense-pair OLD NEW SIZE\n");
    return 2;
  }
  size_t size = std::strtoull(argv[3], nullptr, 10);
  std::mt19937_64 random(2026);
  std::vector<unsigned char> old_bytes(size), new_bytes;
  for (auto& b : old_bytes) b = (unsigned char)(random() % 64 + 32);
  new_bytes.reserve(size + size / 64);
  for (size_t i = 0; i < size; ++i) {
    unsigned r = unsigned(random() % 64);
    if (r < 12) new_bytes.push_back((unsigned char)(old_bytes[i] ^ 0x40));  // changed
    else new_bytes.push_back(old_bytes[i]);
    if (r == 63) new_bytes.push_back((unsigned char)(random() % 64 + 32));  // inserted
  }
  if (!write_file(argv[1], old_bytes) || !write_file(argv[2], new_bytes)) {
    std::perror("bench-dense-pair");
    return 1;
  }
  return 0;
}
