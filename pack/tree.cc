#include "pack/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "host/disk.h"
#include "pack/pack_error.h"

namespace haldrun::pack {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw PackError(what + " '" + path + "': " + host::error_text(err));
}

std::string read_link(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) fail("cannot read the link", path, errno);
    if (size_t(n) < target.size()) return target.substr(0, size_t(n));
    target.resize(target.size() * 2);
  }
}

TreeEntry entry_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) fail("cannot look at", path, errno);
  TreeEntry e;
  if (S_ISREG(st.st_mode)) {
    e.size = uint64_t(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = TreeEntry::Kind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = TreeEntry::Kind::Symlink;
    e.link_target = read_link(path);
  } else {
    e.kind = TreeEntry::Kind::Special;
    e.mode = st.st_mode & S_IFMT;
    e.device = st.st_rdev;
  }
  return e;
}

void scan_directory(const std::string& root, const std::string& relative,
                    std::map<std::string, TreeEntry>& out) {
  std::string dir = relative.empty() ? root : root + "/" + relative;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(dir.c_str()), closedir);
  if (!handle) fail("cannot read the directory", dir, errno);
  std::vector<std::string> names;
  while (dirent* d = readdir(handle.get())) {
    std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    TreeEntry e = entry_of(root + "/" + rel);
    out[rel] = e;
    if (e.kind == TreeEntry::Kind::Directory) scan_directory(root, rel, out);
  }
}

}  // namespace

std::map<std::string, TreeEntry> scan_tree(const std::string& root) {
  struct stat st;
  if (stat(root.c_str(), &st) != 0) fail("cannot look at", root, errno);
  if (!S_ISDIR(st.st_mode)) throw PackError("'" + root + "' is not a directory");
  std::map<std::string, TreeEntry> out;
  scan_directory(root, "", out);
  return out;
}

bool same_special(const TreeEntry& a, const TreeEntry& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == TreeEntry::Kind::Symlink) return a.link_target == b.link_target;
  return a.mode == b.mode && a.device == b.device;
}

void refuse_unless_regular(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) fail("cannot open", path, errno);
  // A device or a pipe may never end, and opening a pipe may never return.
  if (!S_ISREG(st.st_mode)) throw PackError("'" + path + "' is not a regular file");
}

std::vector<uint8_t> read_whole_file(const std::string& path) {
  refuse_unless_regular(path);
  int fd = host::open_for_reading(path);
  if (fd < 0) fail("cannot open", path, errno);
  // Sized once from the file's length, so a large file is never copied.
  std::vector<uint8_t> bytes(host::file_size(fd).value_or(0));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      uint8_t probe;
      long more = host::read_at(fd, &probe, 1, done);
      if (more <= 0) break;  // the end, as expected (or an error, caught below)
      bytes.push_back(probe);
      ++done;
      continue;
    }
    long n = host::read_at(fd, bytes.data() + done, bytes.size() - done, done);
    if (n < 0) {
      int err = errno;
      host::close_file(fd);
      fail("cannot read", path, err);
    }
    if (n == 0) break;
    done += size_t(n);
  }
  host::close_file(fd);
  bytes.resize(done);
  return bytes;
}

void write_scratch_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create", path, errno);
  bool ok = host::write_all(fd, bytes.data(), bytes.size());
  int err = errno;
  host::close_file(fd);
  if (!ok) {
    unlink(path.c_str());
    fail("cannot write", path, err);
  }
}

}  // namespace haldrun::pack
