// The system's Env on POSIX: each call one system call (or a few of one
// kind), EINTR retried. Nothing else in the program opens, reads, writes or
// names a file, but the lock of a game directory (dir_lock.cc), which opens
// the directory it locks.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "host/env.h"
#include "host/memory.h"
#include "host/posix/mapping_guard.h"
#include "host/posix/retried.h"

namespace haldrun::host {

namespace {

int fd_of(NativeHandle file) { return int(file); }

// Device and inode together name the file; the size makes two ids differ once the file has grown
// or shrunk.
FileId id_of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size)}; }

// The type bits of st_mode choose the kind, and only the other bits go into permissions. A device,
// pipe or socket keeps its raw type bits and st_rdev as well, since Special alone does not tell
// them apart.
Entry entry_of(const struct stat& st) {
  Entry e;
  e.id = id_of(st);
  e.permissions = unsigned(st.st_mode & 07777);
  if (S_ISREG(st.st_mode)) {
    e.kind = Entry::Kind::File;
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = Entry::Kind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = Entry::Kind::Symlink;
  } else {
    e.kind = Entry::Kind::Special;
    e.special_type = uint32_t(st.st_mode & S_IFMT);
    e.special_device = uint64_t(st.st_rdev);
  }
  return e;
}

// O_CLOEXEC is set in the open itself, so a program started from another thread cannot inherit the
// descriptor. mode counts only with O_CREAT, and the umask narrows it.
int open_retried(const std::string& path, int flags, mode_t mode = 0) {
  return retried([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// A negative fd becomes an empty File, with errno still as the failed call left it.
File owned(int fd) { return fd < 0 ? File() : File(NativeHandle(fd)); }

class PosixEnv final : public Env {
 public:
  File open_for_reading(const std::string& path) override {
    int fd = open_retried(path, O_RDONLY);
    struct stat st;
    // open with O_RDONLY succeeds on a directory, so only the fstat can turn one away.
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      ::close(fd);
      // Set after the close, which may itself change errno.
      errno = EISDIR;
      return File();
    }
    // The stat just made goes along as opened_as(), sparing the caller another one; st is read
    // only when the open succeeded.
    return fd < 0 ? File() : File(NativeHandle(fd), id_of(st));
  }

  File create_new(const std::string& path) override {
    // O_EXCL makes the check and the creation one step, so of two processes creating the same path
    // only one succeeds.
    return owned(open_retried(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
  }

  // Without O_CREAT and O_TRUNC nothing is made or emptied. O_NOCTTY keeps a terminal opened here
  // from becoming the controlling one.
  File open_for_writing(const std::string& path) override { return owned(open_retried(path, O_WRONLY | O_NOCTTY)); }

  File create_temporary(std::string& pattern) override { return owned(mkostemp(pattern.data(), O_CLOEXEC)); }

  File open_discard() override { return owned(open_retried("/dev/null", O_WRONLY)); }

  long read_at(NativeHandle file, void* buf, size_t size, uint64_t offset) override {
    // pread takes its own offset and leaves the file position alone, so reads on one handle do not
    // disturb each other.
    return long(retried([&] { return pread(fd_of(file), buf, size, off_t(offset)); }));
  }

  long write(NativeHandle file, const void* buf, size_t size) override {
    return long(retried([&] { return ::write(fd_of(file), buf, size); }));
  }

  bool sync(NativeHandle file) override { return fsync(fd_of(file)) == 0; }
  // Not retried: Linux frees the descriptor even when close reports EINTR, and a second close
  // could hit a file another thread has just opened under that number.
  bool close(NativeHandle file) override { return ::close(fd_of(file)) == 0; }

  std::optional<FileId> identity(NativeHandle file) override {
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) return std::nullopt;
    return id_of(st);
  }

  bool set_mode(NativeHandle file, unsigned mode) override { return fchmod(fd_of(file), mode_t(mode)) == 0; }

  MappedFile map(NativeHandle file, uint64_t size, bool populate) override {
    // mmap refuses a length of 0, and a size beyond size_t would be cut short by the cast below.
    if (size == 0 || size > SIZE_MAX) return {};
    int flags = MAP_PRIVATE | (populate ? MAP_POPULATE : 0);
    void* p = mmap(nullptr, size_t(size), PROT_READ, flags, fd_of(file), 0);
    if (p == MAP_FAILED) return {};
    if (!watch_mapping(p, size_t(size))) {  // unguarded, a shrinking file would kill the run
      munmap(p, size_t(size));
      return {};
    }
    return {static_cast<const uint8_t*>(p), size_t(size)};
  }

  void advise(const MappedFile& m, Access access) override {
    // Indexed by the value of Access, so the order here must be that of its enumerators: Done is 3
    // and picks MADV_DONTNEED. The result of madvise is dropped, as this is only advice.
    constexpr int kAdvice[] = {MADV_SEQUENTIAL, MADV_RANDOM, MADV_POPULATE_READ, MADV_DONTNEED};
    madvise(const_cast<uint8_t*>(m.data), m.size, kAdvice[int(access)]);
  }

  void unmap(const MappedFile& m) override {
    // Before the munmap: once the range is free, another thread's map may get the same address,
    // and its mapping would be the one forgotten.
    forget_mapping(m.data);
    munmap(const_cast<uint8_t*>(m.data), m.size);
  }

  std::optional<Entry> look_at(const std::string& path, bool follow) override {
    struct stat st;
    // lstat describes a symbolic link itself, so one that leads nowhere is still found; stat fails
    // on it.
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return entry_of(st);
  }

  std::optional<std::string> read_link(const std::string& path) override {
    std::string target(256, '\0');
    for (;;) {
      ssize_t n = readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return std::nullopt;
      // readlink cuts a long target silently, so a full buffer may mean a cut one. A target of 300
      // bytes fills the first 256, then fits in 512; one of exactly 256 also takes the second
      // round.
      if (size_t(n) < target.size()) return target.substr(0, size_t(n));
      target.resize(target.size() * 2);
    }
  }

  std::optional<std::vector<std::string>> list_directory(const std::string& path) override {
    // resolve_path passes an empty path for the first name of a relative path, which means the
    // current directory; opendir would fail on it.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.empty() ? "." : path.c_str()), closedir);
    if (!dir) return std::nullopt;
    std::vector<std::string> names;
    while (dirent* d = readdir(dir.get())) {
      std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    return names;
  }

  std::optional<uint64_t> free_bytes(const std::string& path) override {
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    // f_bavail counts in units of f_frsize, not f_bsize; widened first so that the product is made
    // in 64 bits.
    return uint64_t(vfs.f_bavail) * vfs.f_frsize;
  }

  std::optional<uint64_t> block_size(const std::string& path) override {
    struct statvfs vfs;
    if (statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    // f_bsize stands in where the file system reports no fragment size; a size that is returned is
    // never 0.
    uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (block == 0) return std::nullopt;
    return block;
  }

  MakeResult make_directory(const std::string& path) override {
    if (mkdir(path.c_str(), 0777) == 0) return MakeResult::Made;
    // EEXIST comes for a file or a link at the path too, so Existed does not prove that a
    // directory is there.
    return errno == EEXIST ? MakeResult::Existed : MakeResult::Failed;
  }

  bool make_temporary_directory(std::string& pattern) override { return mkdtemp(pattern.data()) != nullptr; }

  bool rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool set_mode(const std::string& path, unsigned mode) override { return chmod(path.c_str(), mode_t(mode)) == 0; }
  bool remove_file(const std::string& path) override { return unlink(path.c_str()) == 0; }
  bool remove_directory(const std::string& path) override { return rmdir(path.c_str()) == 0; }

  bool sync_directory(const std::string& path) override {
    // A directory can be opened only for reading, which is enough for fsync.
    int fd = open_retried(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    ::close(fd);
    return synced;
  }

  std::optional<std::string> real_path(const std::string& path) override {
    // Given nullptr, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, void (*)(void*)> real(realpath(path.c_str(), nullptr), std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
  }

  bool can_write_in(const std::string& dir) override { return access(dir.c_str(), W_OK) == 0; }

  unsigned processors() override {
    cpu_set_t set;
    // Fails, for one, where the kernel's processor mask is larger than cpu_set_t; the base class's
    // count then serves.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return Env::processors();
    return unsigned(std::max(1, CPU_COUNT(&set)));
  }
  // Where the system gives large pages only on request (THP "madvise"); a
  // system that has none, or refuses, keeps the small ones.
  void advise_large_pages(uint8_t* data, size_t size) override {
    // The start is rounded up and the end down, so no large page reaching outside the block is
    // advised. With 2 MiB pages, 5 MiB at 0x300000 give 0x400000 to 0x800000, two pages.
    uintptr_t start = (uintptr_t(data) + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    uintptr_t end = (uintptr_t(data) + size) & ~uintptr_t(kLargePage - 1);
    // A block without a whole large page can have end below start, and the unsigned difference
    // would then wrap to a huge length.
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  std::optional<std::string> own_executable_path() override {
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0) return std::nullopt;
      // As in read_link, only a result shorter than the buffer is known to be whole.
      if (size_t(n) < buf.size()) {
        buf.resize(size_t(n));
        return buf;
      }
      buf.resize(buf.size() * 2);
    }
  }
};

}  // namespace

Env& system_env() {
  // Built at the first call, so code that runs during static initialization can use it too.
  static PosixEnv posix;
  return posix;
}

}  // namespace haldrun::host
