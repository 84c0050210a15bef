// The POSIX file operations the engine uses, each on a host path. Every
// system call of the engine's file work goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace haldrun::host {

struct FileId;

// A regular file opened for reading, or -1 (directories do not open). id,
// when given, receives which file it is, from the same fstat.
int open_for_reading(const std::string& path, FileId* id = nullptr);

// Creates a new file for writing. A file left at the path (a temporary of an
// interrupted run) is removed first, so it is never written through, nor is
// a symbolic link that stands in its place. -1 on failure.
int create_for_writing(const std::string& path);

// A descriptor that takes writes and keeps nothing (/dev/null), or -1.
int open_discard();

// pread with EINTR retried; 0 at the end, -1 on an error.
long read_at(int fd, void* buf, size_t size, uint64_t offset);

// The whole buffer, EINTR and short writes retried; false on an error.
bool write_all(int fd, const void* buf, size_t size);

// fsync, then close; false if either failed. The fd is closed in any case.
bool sync_and_close(int fd);
void close_file(int fd);

std::optional<uint64_t> file_size(int fd);

// A whole file mapped read-only: its pages are the page cache's, so reading
// through it costs no system call and no memory of the process's own.
struct MappedFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  explicit operator bool() const { return data != nullptr; }
};
// How the mapping will be read, so the kernel reads ahead or does not.
enum class Access { InOrder, Scattered };
// size bytes of fd from its start; empty when the file is empty or the
// system will not map it (the caller then reads with read_at). A page that
// can no longer be read (the file shrank, the disk failed) reads as 0xFF. populate
// brings every page in at once, for a file about to be read whole.
MappedFile map_for_reading(int fd, uint64_t size, bool populate);
void advise(const MappedFile& file, Access access);
void unmap(MappedFile& file);

// Which file an fd or a path names, and its size: two ids are equal when
// they name the same file with the same size.
struct FileId {
  uint64_t device = 0, inode = 0, size = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> file_id(int fd);
std::optional<FileId> path_id(const std::string& path);

// Free bytes for an unprivileged user on the file system of path, or of its
// nearest existing ancestor.
std::optional<uint64_t> free_bytes(const std::string& path);

// mkdir: Existed when something already stands at the path.
enum class MakeResult { Made, Existed, Failed };
MakeResult make_directory(const std::string& path);

// Atomically puts from in place of to (rename over it). A replaced file
// hands its permission bits on. When to lies on another file system, a
// synced copy beside it is renamed over it and from is removed. The new
// name is durable only once the caller has synced to's directory.
// NoSuchFile: from does not exist, nothing changed. The same file under
// both names counts as Done.
enum class ReplaceResult { Done, NoSuchFile, Failed };
ReplaceResult replace_file(const std::string& from, const std::string& to);

// unlink; false when nothing was removed.
bool remove_file(const std::string& path);

// fsync of a directory, which makes the names in it durable; false if it
// cannot be opened or synced.
bool sync_directory(const std::string& dir);

// The directory part of a host path: "." for a bare name, "/" at the root.
std::string parent_of(const std::string& path);

// This process's executable, from /proc/self/exe.
std::optional<std::string> own_executable_path();

// The text of errno, for messages of the tools.
std::string error_text(int err);

}  // namespace haldrun::host
