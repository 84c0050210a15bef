#include "pack/whole_file.h"

#include "host/disk.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

void refuse_unless_regular(const std::string& path) {
  auto found = host::look_through(path);
  if (!found) fail("cannot open", path);
  // A device or a pipe may never end, and opening a pipe may never return.
  if (found->kind != host::Entry::Kind::File) throw PackError("'" + path + "' is not a regular file");
}

std::vector<uint8_t> read_whole_file(const std::string& path) {
  refuse_unless_regular(path);
  host::File file = host::open_for_reading(path);
  if (!file) fail("cannot open", path);
  // Sized once from the file's length, so a large file is never copied.
  std::vector<uint8_t> bytes(file.size().value_or(0));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      uint8_t probe;
      long more = file.read_at(&probe, 1, done);
      if (more <= 0) break;  // the end, as expected (or an error, caught below)
      // The file grew since its length was taken: read on in blocks.
      bytes.resize(done + (size_t(64) << 10));
      bytes[done++] = probe;
      continue;
    }
    long n = file.read_at(bytes.data() + done, bytes.size() - done, done);
    if (n < 0) fail("cannot read", path);
    if (n == 0) break;
    done += size_t(n);
  }
  bytes.resize(done);
  return bytes;
}

void write_scratch_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  host::File file = host::create_for_writing(path);
  if (!file) fail("cannot create", path);
  bool ok = file.write_all(bytes.data(), bytes.size());
  ok = file.close() && ok;  // a failed write may show only at the close
  if (!ok) {
    host::remove_file(path);
    fail("cannot write", path);
  }
}

}  // namespace haldrun::pack
