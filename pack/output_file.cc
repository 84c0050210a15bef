#include "pack/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/disk.h"
#include "pack/interrupts.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& out, int err) {
  throw PackError(what + " '" + out + "': " + host::error_text(err));
}

// A device or a pipe at out (/dev/null, /dev/stdout, a fifo): a file
// renamed over it would take the device's place in its directory.
bool is_stream(const std::string& out) {
  struct stat st;
  return stat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Such an output takes the bytes as they come; it has no old contents to
// keep, and its mode is not ours to change.
void write_to_stream(const std::string& out, const std::vector<uint8_t>& bytes) {
  int fd;
  do fd = open(out.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("cannot open", out, errno);
  bool ok = host::write_all(fd, bytes.data(), bytes.size());
  int err = errno;
  if (close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) fail("cannot write", out, err);
}

// The file that out leads to: through a symbolic link (one of the user's,
// /dev/stdout onto a file) the file it points at is replaced and the link
// kept. A link that leads nowhere is refused rather than replaced.
std::string file_behind(const std::string& out) {
  struct stat st;
  if (lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return out;
  char* real = realpath(out.c_str(), nullptr);
  if (!real) fail("cannot follow the link", out, errno);
  std::string path = real;
  free(real);
  return path;
}

// Writes the bytes beside path and renames them over it; errors name out.
void replace_whole(const std::string& path, const std::string& out, const std::vector<uint8_t>& bytes,
                   unsigned mode) {
  std::filesystem::path target(path);
  std::string dir = target.parent_path().empty() ? "." : target.parent_path().string();
  int fd = -1;
  UndoOnInterrupt undo("'" + out + "' is left as it was", [&] {
    std::string temporary = dir + "/." + target.filename().string() + ".XXXXXX";
    fd = mkstemp(temporary.data());
    if (fd < 0) fail("cannot make a temporary file beside", out, errno);
    return temporary;
  });
  const std::string& temporary = undo.path();
  bool ok = host::write_all(fd, bytes.data(), bytes.size()) && fchmod(fd, mode_t(mode)) == 0;
  int err = errno;
  if (!host::sync_and_close(fd) && ok) ok = false, err = errno;
  if (!ok) {
    unlink(temporary.c_str());
    fail("cannot write", out, err);
  }
  undo.commit([&] {
    if (rename(temporary.c_str(), path.c_str()) == 0) return;
    int rename_err = errno;
    unlink(temporary.c_str());
    fail("cannot put in place", out, rename_err);
  });
  host::sync_directory(dir);
}

}  // namespace

void write_output(const std::string& out, const std::vector<uint8_t>& bytes, unsigned mode) {
  if (is_stream(out)) return write_to_stream(out, bytes);
  replace_whole(file_behind(out), out, bytes, mode);
}

}  // namespace haldrun::pack
