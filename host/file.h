// An open file of the host, owned: closed when its owner goes. Every call on
// it goes through the current Env (host/env.h), so the fault tests see it.
// A call that fails leaves host::last_error() (host/error.h), as every call
// of host/ does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace haldrun::host {

// What the system calls an open file: a descriptor on POSIX, a HANDLE on
// Windows. Both fit the one integer type.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

// Which file it is, and its size: two ids are equal when they name the same
// file with the same size.
struct FileId {
  uint64_t device = 0, inode = 0, size = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
  bool same_file_as(const FileId& other) const { return device == other.device && inode == other.inode; }
};

// A whole file mapped read-only: its pages are the page cache's, so reading
// through it costs no system call and no memory of the process's own. It
// lives until unmap (host/disk.h), whatever becomes of its File.
struct MappedFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  explicit operator bool() const { return data != nullptr; }
};

class File {
 public:
  File() = default;
  explicit File(NativeHandle handle) : handle_(handle) {}
  // A file whose identity its opening already looked at.
  File(NativeHandle handle, FileId opened_as) : handle_(handle), opened_as_(opened_as) {}
  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, kNoHandle)), opened_as_(std::exchange(other.opened_as_, std::nullopt)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  explicit operator bool() const { return handle_ != kNoHandle; }
  NativeHandle native() const { return handle_; }

  // EINTR retried; 0 at the end, -1 on an error.
  long read_at(void* buf, size_t size, uint64_t offset) const;
  // The whole buffer, at the end of what was written; short writes retried.
  bool write_all(const void* buf, size_t size);
  // The file's permission bits (POSIX mode & 07777).
  bool set_mode(unsigned mode);
  std::optional<FileId> identity() const;
  // The identity as the opening saw it, when it looked: no call of its own.
  const std::optional<FileId>& opened_as() const { return opened_as_; }
  std::optional<uint64_t> size() const;
  // size bytes from the start; empty when the file is empty or the system
  // will not map it (the caller then reads with read_at). A page that can
  // no longer be read (the file shrank, the disk failed) reads as 0xFF.
  // populate brings every page in at once, for a file about to be read whole.
  MappedFile map(uint64_t size, bool populate) const;

  // Makes the contents written so far durable.
  bool sync();
  // sync, then close; false if either failed. The file is closed in any
  // case.
  bool sync_and_close();
  // Closes; false when the close failed (a write may show only then). An
  // unopened file closes as a failure.
  bool close();

 private:
  NativeHandle handle_ = kNoHandle;
  std::optional<FileId> opened_as_;
};

}  // namespace haldrun::host
