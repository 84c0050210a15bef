#include "host/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "host/posix/retried.h"

namespace haldrun::host {

namespace {

int open_directory(const std::string& path) {
  return retried([&] { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
}

// flock on the directory itself: the lock belongs to the open file, so the
// kernel drops it with the last descriptor, at any exit, SIGKILL included.
LockResult lock_fd(int fd) {
  int r = retried([&] { return flock(fd, LOCK_EX | LOCK_NB); });
  if (r == 0) return LockResult::Held;
  return errno == EWOULDBLOCK ? LockResult::Busy : LockResult::NotTaken;
}

}  // namespace

DirectoryLock::~DirectoryLock() {
  if (held()) close(int(handle_));
}

LockResult DirectoryLock::take(const std::string& path) {
  if (held()) return LockResult::Held;
  int fd = open_directory(path);
  if (fd < 0) return LockResult::NotTaken;
  LockResult result = lock_fd(fd);
  if (result == LockResult::Held) handle_ = fd;
  else close(fd);
  return result;
}

}  // namespace haldrun::host
