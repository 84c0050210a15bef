#include "pack/output_file.h"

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

}  // namespace

void write_output(const std::string& out, const std::vector<uint8_t>& bytes, unsigned mode) {
  std::filesystem::path target(out);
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
    if (rename(temporary.c_str(), out.c_str()) == 0) return;
    int rename_err = errno;
    unlink(temporary.c_str());
    fail("cannot put in place", out, rename_err);
  });
  host::sync_directory(dir);
}

}  // namespace haldrun::pack
