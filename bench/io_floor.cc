// bench-io-floor: the I/O floor of a patch run. Copies each listed file from
// SRC_DIR into DEST_DIR (created fresh by the caller), 1 MiB at a time,
// with an fsync of each file, as the run must write and sync its outputs.
//   bench-io-floor LIST SRC_DIR DEST_DIR      (LIST: one relative path a line)
// One process for all files, so no process start is counted per file.
//   bench-io-floor --replace LIST SRC_DIR DEST_DIR
// writes each file beside its old version in DEST_DIR (a copy of the old
// tree) and renames it over it, as an update must: the replaced file's
// pages are freed at the rename, which a copy into an empty tree never pays.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool fail(const std::string& what) {
  std::fprintf(stderr, "bench-io-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

void make_parents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

bool copy_synced(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return fail(from);
  make_parents(to);
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) return close(in), fail(to);
  bool ok = true;
  for (;;) {
    ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0 || fail(from);
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer.data() + done, size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return close(in), close(out), fail(to);
      done += put;
    }
  }
  if (ok && fsync(out) != 0) ok = fail(to);
  close(in);
  return close(out) == 0 && ok;
}

bool replace_synced(const std::string& from, const std::string& to, std::vector<char>& buffer) {
  std::string beside = to + ".floor";
  if (!copy_synced(from, beside, buffer)) return false;
  return rename(beside.c_str(), to.c_str()) == 0 || fail(to);
}

}  // namespace

int main(int argc, char** argv) {
  bool replace = argc > 1 && std::strcmp(argv[1], "--replace") == 0;
  if (argc != 4 + replace) {
    std::fprintf(stderr, "usage: bench-io-floor [--replace] LIST SRC_DIR DEST_DIR\n");
    return 2;
  }
  std::ifstream list(argv[1 + replace]);
  std::vector<char> buffer(1 << 20);
  std::string name, src = argv[2 + replace], dest = argv[3 + replace];
  auto put = replace ? replace_synced : copy_synced;
  while (std::getline(list, name))
    if (!name.empty() && !put(src + "/" + name, dest + "/" + name, buffer)) return 1;
  return 0;
}
