// The file work built from the Env's single calls, the same on every host.
#include "host/disk.h"

#include "host/error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace haldrun::host {

namespace {
// Turns the current Env's single calls into whole operations and keeps the reason when one fails.
// Most functions pass their Env result through failed(), opened() or answered(), which store
// operation, errno and path in the thread's g_last_error. They read errno late, so nothing that
// may change it can come between the failing call and them; steps that clean up first save errno
// and put it back. Replacing and copying build on the same helpers, and remove_tree, advise, unmap
// and can_write_in record nothing here.
Env* g_replacement = nullptr;
thread_local Error g_last_error;
}  // namespace

// The reference is to this thread's live value: the next failure on the thread changes it, so copy
// it to keep it.
const Error& last_error() { return g_last_error; }

// The constant false lets callers write "call || failed(...)", where the right side runs only
// after a failure, while errno is still that call's.
bool failed(Operation operation, const std::string& path) {
  g_last_error = {operation, errno, path};
  return false;
}

std::string Error::reason() const { return std::strerror(code); }

Env& env() { return g_replacement ? *g_replacement : system_env(); }

// Only the pointer is kept, so the replacement must outlive its use here.
void set_env(Env* replacement) { g_replacement = replacement; }

File open_for_reading(const std::string& path, FileId* id) {
  File file = env().open_for_reading(path);
  if (!file) {
    failed(Operation::Open, path);
    return file;
  }
  if (id) {
    // An identity the File already holds is taken first; the file is asked only when there is
    // none.
    auto known = file.opened_as() ? file.opened_as() : file.identity();
    if (!known) return File();
    *id = *known;
  }
  return file;
}

// A leftover is unlinked rather than emptied: after a crash it may share its
// inode with a final name, which emptying it would destroy.
File create_for_writing(const std::string& path) {
  File file = env().create_new(path);
  if (!file && errno == EEXIST) {
    // Not followed, so a link is seen as itself and refused with ELOOP instead of being unlinked.
    auto there = env().look_at(path, false);
    if (there && there->kind == Entry::Kind::Symlink) {
      errno = ELOOP;
      failed(Operation::Create, path);
      return File();
    }
    env().remove_file(path);
    file = env().create_new(path);
  }
  if (!file) failed(Operation::Create, path);
  return file;
}

namespace {
File opened(File file, Operation operation, const std::string& path) {
  if (!file) failed(operation, path);
  return file;
}
}  // namespace

File open_for_writing(const std::string& path) { return opened(env().open_for_writing(path), Operation::Open, path); }

File create_temporary(std::string& pattern) {
  // pattern goes by reference, so a failure is recorded with whatever the Env left in it.
  return opened(env().create_temporary(pattern), Operation::Create, pattern);
}

File open_discard() { return opened(env().open_discard(), Operation::Open, "/dev/null"); }

void advise(const MappedFile& mapping, Access access) {
  if (mapping) env().advise(mapping, access);
}

void unmap(MappedFile& mapping) {
  if (mapping) env().unmap(mapping);
  // Emptying it makes a second unmap of the same mapping do nothing.
  mapping = {};
}

namespace {
// The answer of a look-up, its failure kept as the last error.
template <typename T>
std::optional<T> answered(std::optional<T> answer, Operation operation, const std::string& path) {
  if (!answer) failed(operation, path);
  return answer;
}
}  // namespace

std::optional<FileId> path_id(const std::string& path) {
  auto entry = look_through(path);
  if (!entry) return std::nullopt;
  return entry->id;
}

std::optional<FileId> path_id(const std::string& path, const std::optional<Entry>& seen) {
  // Only a regular file's id is taken over: seen may describe a symbolic link itself, while
  // path_id wants the file behind it.
  if (seen && seen->kind == Entry::Kind::File) return seen->id;
  return path_id(path);
}

std::optional<Entry> look_at(const std::string& path) {
  return answered(env().look_at(path, false), Operation::LookAt, path);
}

std::optional<Entry> look_through(const std::string& path) {
  return answered(env().look_at(path, true), Operation::LookAt, path);
}

std::optional<std::string> read_link(const std::string& path) {
  return answered(env().read_link(path), Operation::ReadLink, path);
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  auto names = answered(env().list_directory(path), Operation::ListDirectory, path);
  // The Env lists names in no order; sorting keeps results the same from one file system to
  // another.
  if (names) std::sort(names->begin(), names->end());
  return names;
}

// Climbs until a probe answers: with only "/a" there, "/a/b/c" is tried, then "/a/b", then "/a".
// Errors other than a missing or non-directory component end the climb, and a failure names the
// path asked for, not the probe.
std::optional<uint64_t> free_bytes(const std::string& path) {
  std::string probe = path;
  for (;;) {
    if (auto free = env().free_bytes(probe)) return free;
    if (errno != ENOENT && errno != ENOTDIR) return answered<uint64_t>(std::nullopt, Operation::FreeSpace, path);
    std::string up = parent_of(probe);
    // parent_of gives "/" for "/" and "." for ".", so an unchanged probe means there is nothing
    // left to climb.
    if (up == probe) return answered<uint64_t>(std::nullopt, Operation::FreeSpace, path);
    probe = up;
  }
}

std::optional<uint64_t> block_size(const std::string& path) {
  return answered(env().block_size(path), Operation::BlockSize, path);
}

MakeResult make_directory(const std::string& path) {
  MakeResult made = env().make_directory(path);
  // Existed is not a failure and leaves the last error alone.
  if (made == MakeResult::Failed) failed(Operation::MakeDirectory, path);
  return made;
}

bool make_temporary_directory(std::string& pattern) {
  return env().make_temporary_directory(pattern) || failed(Operation::MakeDirectory, pattern);
}

namespace {

// Copies from into to, and from's permission bits; false on any failure.
bool copy_contents(const std::string& from, File& to) {
  File in = open_for_reading(from);
  if (!in) return false;
  auto entry = env().look_at(from, true);
  bool ok = entry.has_value();
  char buffer[64 << 10];
  for (uint64_t at = 0; ok;) {
    long n = in.read_at(buffer, sizeof buffer, at);
    if (n == 0) break;
    // A failed read gives a negative n, so nothing is written and the loop ends. With full reads,
    // a 100 KiB file takes 65536 bytes, then 36864, then a read of 0 that ends it.
    ok = n > 0 && to.write_all(buffer, size_t(n));
    at += uint64_t(n);
  }
  int err = errno;
  in.close();
  ok = ok && to.set_mode(entry->permissions);
  if (!ok) errno = err;
  return ok;
}

// A rename cannot cross file systems, and a directory of the game may be
// another mount: the finished temporary is copied into the final directory
// under a name of its own, synced and renamed over the final name, and only
// then is the first one removed.
bool replace_across_file_systems(const std::string& from, const std::string& to) {
  // The copy sits in the same directory as the final name, so the rename that follows stays on one
  // file system.
  std::string copy = parent_of(to) + "/.haldrun-XXXXXX";
  File file = create_temporary(copy);
  if (!file) return false;
  bool ok = copy_contents(from, file);
  // The call stands left of && so that the file is closed even when the copy failed.
  ok = file.sync_and_close() && ok;
  if (ok && env().rename(copy, to)) {
    env().remove_file(from);
    return true;
  }
  // Removing the copy may change errno, which the caller still has to record.
  int err = errno;
  env().remove_file(copy);
  errno = err;
  return false;
}

}  // namespace

ReplaceResult replace_file(const std::string& from, const std::string& to) {
  return replace_file(from, to, std::nullopt, std::nullopt);
}

// The permission bits are set on from before the rename, so to never appears with the wrong ones:
// from at 0600 over a file at 0644 becomes 0644 first. The copy across file systems takes its bits
// from from, so it carries them too. Only EXDEV leads to that copy; another rename error fails at
// once.
ReplaceResult replace_file(const std::string& from, const std::string& to, std::optional<Entry> moved,
                           std::optional<Entry> replaced) {
  if (!moved) moved = env().look_at(from, false);
  if (!moved && errno == ENOENT) return ReplaceResult::NoSuchFile;
  if (!replaced) replaced = env().look_at(to, false);
  // Bits already alike need no chmod (the common case: one call per file saved).
  if (replaced && replaced->kind == Entry::Kind::File && (!moved || moved->permissions != replaced->permissions))
    env().set_mode(from, replaced->permissions);
  // A rename of a file onto itself succeeds and changes nothing.
  if (!env().rename(from, to) && (errno != EXDEV || !replace_across_file_systems(from, to))) {
    failed(Operation::Rename, to);
    return ReplaceResult::Failed;
  }
  return ReplaceResult::Done;
}

bool rename_file(const std::string& from, const std::string& to) {
  return env().rename(from, to) || failed(Operation::Rename, to);
}

bool remove_file(const std::string& path) { return env().remove_file(path) || failed(Operation::Remove, path); }

void remove_tree(const std::string& path) {
  // Not followed, so a link to a directory is unlinked and the directory behind it is left alone.
  auto entry = env().look_at(path, false);
  if (!entry) return;
  if (entry->kind != Entry::Kind::Directory) {
    env().remove_file(path);
    return;
  }
  if (auto names = env().list_directory(path))
    for (const std::string& name : *names) remove_tree(path + "/" + name);
  // This works only on an empty directory, so one with an entry that could not be removed stays.
  env().remove_directory(path);
}

bool copy_file(const std::string& from, const std::string& to) {
  // create_new refuses a name already taken, so an existing file at to is neither overwritten nor
  // removed by the cleanup below.
  File out = env().create_new(to);
  if (!out) return failed(Operation::Create, to);
  bool ok = copy_contents(from, out);
  int err = errno;
  // A write that failed may show only at the close.
  bool closed = out.close();
  // The close's errno counts only if the copy went well; otherwise the earlier error is the one to
  // report.
  if (ok && !closed) err = errno;
  ok = ok && closed;
  if (!ok) {
    env().remove_file(to);
    errno = err;
    failed(Operation::Write, to);
  }
  return ok;
}

bool sync_directory(const std::string& dir) {
  return env().sync_directory(dir) || failed(Operation::SyncDirectory, dir);
}

std::optional<std::string> real_path(const std::string& path) {
  return answered(env().real_path(path), Operation::RealPath, path);
}

bool can_write_in(const std::string& dir) { return env().can_write_in(dir); }

// Works on the text alone: "save/a.dat" gives "save", "/a.dat" gives "/", "a.dat" gives ".".
std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::optional<std::string> own_executable_path() {
  return answered(env().own_executable_path(), Operation::OwnPath, "");
}

std::string error_text(int err) { return std::strerror(err); }

}  // namespace haldrun::host
