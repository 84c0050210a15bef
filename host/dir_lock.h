// One run at a time on a directory: an advisory lock that the kernel holds
// for the process and drops when it ends, however it ends, so no stale lock
// is ever left behind.
#pragma once

#include <string>

#include "host/file.h"

namespace haldrun::host {

enum class LockResult {
  Held,     // this process holds the lock
  Busy,     // another process holds it
  NotTaken  // the directory cannot be opened or locked here; nothing held
};

class DirectoryLock {
 public:
  DirectoryLock() = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

  // Locks the directory at path; once held, a call does nothing. A
  // directory that does not exist yet is NotTaken, and may be taken later.
  LockResult take(const std::string& path);
  bool held() const { return handle_ != kNoHandle; }

 private:
  NativeHandle handle_ = kNoHandle;  // the locked directory, kept open
};

}  // namespace haldrun::host
