// The file work of the engine and haldrun-pack, each call on a host path,
// through the current Env (host/env.h). A call that fails says so by its
// result and leaves host::last_error() (host/error.h): the operation, the
// system's error number and the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/env.h"
#include "host/file.h"

namespace haldrun::host {

// A regular file opened for reading, or none (directories do not open). id,
// when given, receives which file it is.
File open_for_reading(const std::string& path, FileId* id = nullptr);

// Creates a new file for writing. A file left at the path (a temporary of an
// interrupted run) is removed first, so it is never written through, nor is
// a symbolic link that stands in its place.
File create_for_writing(const std::string& path);

// An existing file, device or pipe for writing (haldrun-pack's outputs to
// /dev/stdout or a fifo).
File open_for_writing(const std::string& path);

// A new file named after pattern ("dir/.name.XXXXXX"); pattern then holds
// its name.
File create_temporary(std::string& pattern);

// A file that takes writes and keeps nothing.
File open_discard();

void advise(const MappedFile& mapping, Access access);
// Empties mapping; an empty one is left alone.
void unmap(MappedFile& mapping);

// What a path names (stat), never following a symbolic link with look_at.
std::optional<FileId> path_id(const std::string& path);
// The same, taken from seen when a look at the path just found a regular
// file there: a file seen needs no second look.
std::optional<FileId> path_id(const std::string& path, const std::optional<Entry>& seen);
std::optional<Entry> look_at(const std::string& path);
std::optional<Entry> look_through(const std::string& path);
std::optional<std::string> read_link(const std::string& path);
// The names in a directory, in byte order.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

// Free bytes for an unprivileged user on the file system of path, or of its
// nearest existing ancestor.
std::optional<uint64_t> free_bytes(const std::string& path);
std::optional<uint64_t> block_size(const std::string& path);

// mkdir: Existed when something already stands at the path.
MakeResult make_directory(const std::string& path);
// A new directory named after pattern, as create_temporary names a file.
bool make_temporary_directory(std::string& pattern);

// Atomically puts from in place of to (rename over it). A replaced file
// hands its permission bits on. When to lies on another file system, a
// synced copy beside it is renamed over it and from is removed. The new
// name is durable only once the caller has synced to's directory.
// NoSuchFile: from does not exist, nothing changed. The same file under
// both names counts as Done.
enum class ReplaceResult { Done, NoSuchFile, Failed };
ReplaceResult replace_file(const std::string& from, const std::string& to);
// The same, with what the caller saw at from and at to (not followed) just
// before: a name it saw nothing at is looked at here.
ReplaceResult replace_file(const std::string& from, const std::string& to, std::optional<Entry> moved,
                           std::optional<Entry> replaced);

// rename(2): from in place of to, on one file system.
bool rename_file(const std::string& from, const std::string& to);

// false when nothing was removed.
bool remove_file(const std::string& path);
// A file, or a directory with everything in it; what cannot be removed stays.
void remove_tree(const std::string& path);

// A copy of a regular file's bytes and permission bits in a new file at to.
bool copy_file(const std::string& from, const std::string& to);

// Makes the names in a directory durable; false if it cannot be opened or
// synced.
bool sync_directory(const std::string& dir);

// The path with every link and "." and ".." resolved; it must exist.
std::optional<std::string> real_path(const std::string& path);
// The same for a path that need not exist: its nearest existing ancestor
// resolved, the rest as written (less "." and "..").
std::optional<std::string> resolved_path(const std::string& path);
bool can_write_in(const std::string& dir);

// The directory part of a host path: "." for a bare name, "/" at the root.
std::string parent_of(const std::string& path);

// This process's program file.
std::optional<std::string> own_executable_path();

// The text of an errno value, for messages of the tools.
std::string error_text(int err);

}  // namespace haldrun::host
