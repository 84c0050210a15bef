/*
 * Passes operations on an owned handle to the current Env and reports an unsuccessful one through
 * failed(); an empty mapping is not reported, since the caller can still use read_at. Closing and
 * moving both swap the handle for kNoHandle first, so a File that has given up its handle does not
 * close it again.
 */
#include "host/file.h"

#include "host/env.h"
#include "host/error.h"
#include "host/terminal.h"

namespace haldrun::host {

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the file and leave it empty.
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    opened_as_ = std::exchange(other.opened_as_, std::nullopt);
  }
  return *this;
}

long File::read_at(void* buf, size_t size, uint64_t offset) const {
  long n = env().read_at(handle_, buf, size, offset);
  if (n < 0) failed(Operation::Read);
  return n;
}

bool File::write_all(const void* buf, size_t size) {
  auto p = static_cast<const char*>(buf);
  while (size > 0) {
    long n = env().write(handle_, p, size);
    // Zero counts as a failure too, or a write without progress would loop for ever. Of 100 bytes
    // with 60 taken, the next turn writes the remaining 40.
    if (n <= 0) return failed(Operation::Write);
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool File::set_mode(unsigned mode) { return env().set_mode(handle_, mode) || failed(Operation::SetMode); }

std::optional<FileId> File::identity() const {
  auto id = env().identity(handle_);
  if (!id) failed(Operation::LookAt);
  return id;
}

std::optional<uint64_t> File::size() const {
  auto id = identity();
  if (!id) return std::nullopt;
  return id->size;
}

MappedFile File::map(uint64_t size, bool populate) const {
  if (size == 0) return {};
  return env().map(handle_, size, populate);
}

bool File::sync() { return env().sync(handle_) || failed(Operation::Sync); }

bool File::sync_and_close() {
  if (handle_ == kNoHandle) return false;
  bool synced = sync();
  // The close runs even when the sync failed, so the handle never outlives this call.
  bool closed = env().close(std::exchange(handle_, kNoHandle)) || failed(Operation::Close);
  return synced && closed;
}

bool File::close() {
  if (handle_ == kNoHandle) return false;
  return env().close(std::exchange(handle_, kNoHandle)) || failed(Operation::Close);
}

// A standard stream is an open file too; the system's own Env names it, so
// a test's wrapper does not count it.
std::optional<FileId> stream_identity(NativeHandle stream) { return system_env().identity(stream); }

}  // namespace haldrun::host
