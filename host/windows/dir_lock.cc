// One run at a time on a directory, on Windows: a named semaphore of one
// for the directory's volume and file index. The system drops it with the
// last handle, when the process ends, however it ends; unlike a mutex it
// has no owner, so a second take in the same process is Busy as well.
#include "host/dir_lock.h"

#include <cstdio>

#include "host/disk.h"
#include "host/windows/wide.h"

namespace haldrun::host {

DirectoryLock::~DirectoryLock() {
  if (handle_ != kNoHandle) CloseHandle(windows::handle(handle_));
}

LockResult DirectoryLock::take(const std::string& path) {
  if (handle_ != kNoHandle) return LockResult::Held;
  auto id = path_id(path);
  if (!id) return LockResult::NotTaken;
  wchar_t name[80];
  std::swprintf(name, 80, L"Local\\haldrun-run-%llx-%llx", (unsigned long long)id->device,
                (unsigned long long)id->inode);
  HANDLE token = CreateSemaphoreW(nullptr, 1, 1, name);
  if (!token) return LockResult::NotTaken;
  if (WaitForSingleObject(token, 0) != WAIT_OBJECT_0) {
    CloseHandle(token);
    return LockResult::Busy;
  }
  handle_ = windows::native(token);
  return LockResult::Held;
}

}  // namespace haldrun::host
