#include "host/disk.h"

#include "host/mapping_guard.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// The fault tests compile this file a second time with HALDRUN_FAULT_SEAM:
// each call below then first asks their fault plan, which may answer with
// an errno to fail with, and tells it how many bytes each read brought in.
// Each call that changes the file system is then also told to the seam. In
// every other build the question is the constant 0 and nothing is told.
#ifdef HALDRUN_FAULT_SEAM
#include "host/fault_seam.h"
#define INJECTED_FAULT(point) ::haldrun::host::injected_fault(::haldrun::host::FaultPoint::point)
#define RECORD(...) ::haldrun::host::record_call(::haldrun::host::FsCall(__VA_ARGS__))
#define NOTE_BYTES_READ(fd, bytes) ::haldrun::host::note_bytes_read(fd, bytes)
#else
#define INJECTED_FAULT(point) 0
#define RECORD(...) ((void)0)
#define NOTE_BYTES_READ(fd, bytes) ((void)0)
#endif

namespace haldrun::host {

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool sync_directory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  close(fd);
  if (synced) RECORD(FsOp::SyncDir, -1, dir);
  return synced;
}

namespace {
FileId id_of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size)}; }
}  // namespace

int open_for_reading(const std::string& path, FileId* id) {
  int fd;
  do fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return -1;
  }
  if (id) *id = id_of(st);
  return fd;
}

namespace {
int create_new(const std::string& path) {
  int fd;
  do fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}
}  // namespace

// A leftover is unlinked rather than emptied: after a crash it may share its
// inode with a final name, which emptying it would destroy.
int create_for_writing(const std::string& path) {
  int fd = create_new(path);
  if (fd < 0 && errno == EEXIST) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (unlink(path.c_str()) == 0) RECORD(FsOp::Remove, -1, path);
    fd = create_new(path);
  }
  if (fd >= 0) RECORD(FsOp::Create, fd, path);
  return fd;
}

int open_discard() { return open("/dev/null", O_WRONLY | O_CLOEXEC); }

long read_at(int fd, void* buf, size_t size, uint64_t offset) {
  for (;;) {
    ssize_t n = pread(fd, buf, size, off_t(offset));
    if (n > 0) NOTE_BYTES_READ(fd, uint64_t(n));
    if (n >= 0 || errno != EINTR) return long(n);
  }
}

MappedFile map_for_reading(int fd, uint64_t size, bool populate) {
  if (size == 0 || size > SIZE_MAX || INJECTED_FAULT(Map)) return {};
  int flags = MAP_PRIVATE | (populate ? MAP_POPULATE : 0);
  void* p = mmap(nullptr, size_t(size), PROT_READ, flags, fd, 0);
  if (p == MAP_FAILED) return {};
  if (!watch_mapping(p, size_t(size))) {  // unguarded, a shrinking file would kill the run
    munmap(p, size_t(size));
    return {};
  }
  NOTE_BYTES_READ(fd, size);  // every page may be read once
  return {static_cast<const uint8_t*>(p), size_t(size)};
}

void advise(const MappedFile& file, Access access) {
  if (!file) return;
  madvise(const_cast<uint8_t*>(file.data), file.size,
          access == Access::InOrder ? MADV_SEQUENTIAL : MADV_RANDOM);
}

void unmap(MappedFile& file) {
  if (file) {
    forget_mapping(file.data);
    munmap(const_cast<uint8_t*>(file.data), file.size);
  }
  file = {};
}

bool write_all(int fd, const void* buf, size_t size) {
  auto p = static_cast<const char*>(buf);
  while (size > 0) {
    if (int e = INJECTED_FAULT(Write)) {
      errno = e;
      return false;
    }
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    RECORD(FsOp::Write, fd, {}, {}, p, size_t(n));
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool sync_and_close(int fd) {
  bool synced = !INJECTED_FAULT(Fsync) && fsync(fd) == 0;
  if (synced) RECORD(FsOp::Fsync, fd);
  bool closed = close(fd) == 0 && !INJECTED_FAULT(Close);
  RECORD(FsOp::Close, fd);
  return synced && closed;
}

// Its result has no reader, so the fault plan does not count it.
void close_file(int fd) {
  close(fd);
  RECORD(FsOp::Close, fd);
}

std::optional<FileId> file_id(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  return id_of(st);
}

std::optional<uint64_t> file_size(int fd) {
  auto id = file_id(fd);
  if (!id) return std::nullopt;
  return id->size;
}

std::optional<FileId> path_id(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

std::optional<uint64_t> free_bytes(const std::string& path) {
  std::string probe = path;
  for (;;) {
    struct statvfs vfs;
    if (statvfs(probe.c_str(), &vfs) == 0) return uint64_t(vfs.f_bavail) * vfs.f_frsize;
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    std::string up = parent_of(probe);
    if (up == probe) return std::nullopt;
    probe = up;
  }
}

MakeResult make_directory(const std::string& path) {
  if (int e = INJECTED_FAULT(Mkdir)) {
    errno = e;
    return MakeResult::Failed;
  }
  if (mkdir(path.c_str(), 0777) == 0) {
    RECORD(FsOp::Mkdir, -1, path);
    return MakeResult::Made;
  }
  return errno == EEXIST ? MakeResult::Existed : MakeResult::Failed;
}

namespace {

// Copies from into fd, and from's permission bits; false on any failure.
bool copy_contents(const std::string& from, int fd) {
  int in = open_for_reading(from);
  if (in < 0) return false;
  struct stat st;
  bool ok = fstat(in, &st) == 0;
  char buffer[64 << 10];
  for (uint64_t at = 0; ok;) {
    long n = read_at(in, buffer, sizeof buffer, at);
    if (n == 0) break;
    ok = n > 0 && write_all(fd, buffer, size_t(n));
    at += uint64_t(n);
  }
  int err = errno;
  close(in);
  ok = ok && fchmod(fd, st.st_mode & 07777) == 0;
  if (!ok) errno = err;
  return ok;
}

// rename(2) cannot cross file systems, and a directory of the game may be
// another mount: the finished temporary is copied into the final directory
// under a name of its own, synced and renamed over the final name, and only
// then is the first one removed.
bool replace_across_file_systems(const std::string& from, const std::string& to) {
  std::string copy = parent_of(to) + "/.haldrun-XXXXXX";
  int fd = mkstemp(copy.data());
  if (fd < 0) return false;
  bool ok = copy_contents(from, fd);
  ok = sync_and_close(fd) && ok;
  if (ok && rename(copy.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  int err = errno;
  unlink(copy.c_str());
  errno = err;
  return false;
}

}  // namespace

ReplaceResult replace_file(const std::string& from, const std::string& to) {
  struct stat st, old;
  bool from_found = lstat(from.c_str(), &st) == 0;
  if (!from_found && errno == ENOENT) return ReplaceResult::NoSuchFile;
  // Bits already alike need no chmod (the common case: one per file saved).
  if (lstat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode) && (!from_found || (st.st_mode ^ old.st_mode) & 07777))
    chmod(from.c_str(), old.st_mode & 07777);
  // rename(2) of a file onto itself succeeds and changes nothing.
  if (int e = INJECTED_FAULT(Rename)) {
    errno = e;
    return ReplaceResult::Failed;
  }
  if (rename(from.c_str(), to.c_str()) != 0 && (errno != EXDEV || !replace_across_file_systems(from, to)))
    return ReplaceResult::Failed;
  RECORD(FsOp::Rename, -1, from, to);
  return ReplaceResult::Done;
}

bool remove_file(const std::string& path) {
  if (unlink(path.c_str()) != 0) return false;
  RECORD(FsOp::Remove, -1, path);
  return true;
}

std::optional<std::string> own_executable_path() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

std::string error_text(int err) { return std::strerror(err); }

}  // namespace haldrun::host
