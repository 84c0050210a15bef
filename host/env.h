// The one door to the operating system's files and threads: every disk
// call and every thread start of the engine, the console and haldrun-pack
// goes through the current Env. The
// system's own (host/posix/env.cc, or a Windows one beside it) is the
// default; a test puts an EnvWrapper in front of it to fail or watch calls
// at run time. Each call is one system operation, no more: what is built
// from several (a replace, a tree removal) lives in host/disk.cc, so a
// wrapper sees every step. On failure errno holds the reason; the callers in
// host/ keep it, with the operation and the path, as host::last_error().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/file.h"

namespace haldrun::host {

// What stands at a path.
struct Entry {
  enum class Kind { File, Directory, Symlink, Special };
  Kind kind = Kind::File;
  FileId id;                    // its size is a regular file's length
  unsigned permissions = 0;     // mode & 07777
  uint32_t special_type = 0;    // special files: the type bits
  uint64_t special_device = 0;  // special files: the device they stand for
};

// How a mapping (or a page-aligned part of one) will be read: in order,
// scattered, whole and now (its pages brought in before the call returns),
// or no more (its pages leave the process's tables; a later read finds
// them in the file again).
enum class Access { InOrder, Scattered, Now, Done };

enum class MakeResult { Made, Existed, Failed };

class Env {
 public:
  virtual ~Env() = default;

  // A regular file for reading; none for a directory (errno EISDIR).
  virtual File open_for_reading(const std::string& path) = 0;
  // A new file for writing; none when something stands at the path (EEXIST)
  // or the path is a symbolic link.
  virtual File create_new(const std::string& path) = 0;
  // An existing file, device or pipe for writing, neither emptied nor made.
  virtual File open_for_writing(const std::string& path) = 0;
  // A new file whose name is pattern with its last six "X" made unique;
  // pattern then holds that name.
  virtual File create_temporary(std::string& pattern) = 0;
  // A file that takes writes and keeps nothing.
  virtual File open_discard() = 0;

  virtual long read_at(NativeHandle file, void* buf, size_t size, uint64_t offset) = 0;
  // Some of the bytes, at least one; -1 on an error.
  virtual long write(NativeHandle file, const void* buf, size_t size) = 0;
  virtual bool sync(NativeHandle file) = 0;
  virtual bool close(NativeHandle file) = 0;
  virtual std::optional<FileId> identity(NativeHandle file) = 0;
  virtual bool set_mode(NativeHandle file, unsigned mode) = 0;
  virtual MappedFile map(NativeHandle file, uint64_t size, bool populate) = 0;
  virtual void advise(const MappedFile& mapping, Access access) = 0;
  virtual void unmap(const MappedFile& mapping) = 0;

  // follow: through a symbolic link to what it leads to.
  virtual std::optional<Entry> look_at(const std::string& path, bool follow) = 0;
  virtual std::optional<std::string> read_link(const std::string& path) = 0;
  // The names in a directory, "." and ".." left out, in no order.
  virtual std::optional<std::vector<std::string>> list_directory(const std::string& path) = 0;
  // Free bytes for an unprivileged user on the file system of path.
  virtual std::optional<uint64_t> free_bytes(const std::string& path) = 0;
  // The block size of that file system.
  virtual std::optional<uint64_t> block_size(const std::string& path) = 0;
  // Existed when something already stands at the path.
  virtual MakeResult make_directory(const std::string& path) = 0;
  // A new directory named as create_temporary names a file.
  virtual bool make_temporary_directory(std::string& pattern) = 0;
  // Puts from in place of to in one step; fails (EXDEV) across file systems.
  virtual bool rename(const std::string& from, const std::string& to) = 0;
  virtual bool set_mode(const std::string& path, unsigned mode) = 0;
  virtual bool remove_file(const std::string& path) = 0;
  virtual bool remove_directory(const std::string& path) = 0;
  // Makes the names in a directory durable.
  virtual bool sync_directory(const std::string& path) = 0;
  // The path with every link and "." and ".." resolved; it must exist.
  virtual std::optional<std::string> real_path(const std::string& path) = 0;
  // Whether this process may make files in the directory.
  virtual bool can_write_in(const std::string& dir) = 0;
  // This process's program file.
  virtual std::optional<std::string> own_executable_path() = 0;
  // work on a new thread, put in thread; false where the system will not
  // start one. The system's own is the standard library's (host/thread.cc).
  virtual bool start_thread(std::thread& thread, std::function<void()> work);
  // The processors this process may run on, at least 1: the system's
  // count, or fewer where it is held to some (its affinity).
  virtual unsigned processors();
  // Asks the system to back the memory with its large pages where it can:
  // a block touched whole soon after it is taken faults in at one fault for
  // each large page. A hint only: the system's own does nothing.
  virtual void advise_large_pages(uint8_t* data, size_t size);
};

// The Env every call of host/ uses now, and the system's own.
Env& env();
Env& system_env();
// From now on env() is replacement (nullptr: the system's own again). Not
// for use while a file of the other one is open.
void set_env(Env* replacement);

// Hands every call to another Env: a test's wrapper overrides the few it
// watches or fails.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  File open_for_reading(const std::string& path) override { return target_.open_for_reading(path); }
  File create_new(const std::string& path) override { return target_.create_new(path); }
  File open_for_writing(const std::string& path) override { return target_.open_for_writing(path); }
  File create_temporary(std::string& pattern) override { return target_.create_temporary(pattern); }
  File open_discard() override { return target_.open_discard(); }
  long read_at(NativeHandle f, void* buf, size_t size, uint64_t offset) override {
    return target_.read_at(f, buf, size, offset);
  }
  long write(NativeHandle f, const void* buf, size_t size) override { return target_.write(f, buf, size); }
  bool sync(NativeHandle f) override { return target_.sync(f); }
  bool close(NativeHandle f) override { return target_.close(f); }
  std::optional<FileId> identity(NativeHandle f) override { return target_.identity(f); }
  bool set_mode(NativeHandle f, unsigned mode) override { return target_.set_mode(f, mode); }
  MappedFile map(NativeHandle f, uint64_t size, bool populate) override { return target_.map(f, size, populate); }
  void advise(const MappedFile& m, Access access) override { target_.advise(m, access); }
  void unmap(const MappedFile& m) override { target_.unmap(m); }
  std::optional<Entry> look_at(const std::string& path, bool follow) override { return target_.look_at(path, follow); }
  std::optional<std::string> read_link(const std::string& path) override { return target_.read_link(path); }
  std::optional<std::vector<std::string>> list_directory(const std::string& path) override {
    return target_.list_directory(path);
  }
  std::optional<uint64_t> free_bytes(const std::string& path) override { return target_.free_bytes(path); }
  std::optional<uint64_t> block_size(const std::string& path) override { return target_.block_size(path); }
  MakeResult make_directory(const std::string& path) override { return target_.make_directory(path); }
  bool make_temporary_directory(std::string& pattern) override { return target_.make_temporary_directory(pattern); }
  bool rename(const std::string& from, const std::string& to) override { return target_.rename(from, to); }
  bool set_mode(const std::string& path, unsigned mode) override { return target_.set_mode(path, mode); }
  bool remove_file(const std::string& path) override { return target_.remove_file(path); }
  bool remove_directory(const std::string& path) override { return target_.remove_directory(path); }
  bool sync_directory(const std::string& path) override { return target_.sync_directory(path); }
  std::optional<std::string> real_path(const std::string& path) override { return target_.real_path(path); }
  bool can_write_in(const std::string& dir) override { return target_.can_write_in(dir); }
  std::optional<std::string> own_executable_path() override { return target_.own_executable_path(); }
  bool start_thread(std::thread& thread, std::function<void()> work) override {
    return target_.start_thread(thread, std::move(work));
  }
  unsigned processors() override { return target_.processors(); }
  void advise_large_pages(uint8_t* data, size_t size) override { target_.advise_large_pages(data, size); }

 private:
  Env& target_;
};

}  // namespace haldrun::host
