// The file operations of host/disk.h on Windows, through the wide-character
// Win32 API. Descriptors are the C runtime's, each owning its handle.
#include "host/disk.h"

#include <io.h>

#include <cerrno>
#include <cstring>

#include "host/windows/console_out.h"
#include "host/windows/wide.h"

namespace haldrun::host {

using windows::adopt_handle;
using windows::handle_of;
using windows::set_errno_from;
using windows::to_utf8;
using windows::to_wide;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::optional<FileId> id_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    set_errno_from(GetLastError());
    return std::nullopt;
  }
  return FileId{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

// Shared for deletion so that the open temporary can still be renamed, as
// a payload may install a target before it closes it.
HANDLE create_new(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// DeleteFileW refuses a read-only file, which unlink(2) would remove.
bool delete_file(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return true;
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return false;
  SetFileAttributesW(path.c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (DeleteFileW(path.c_str())) return true;
  SetFileAttributesW(path.c_str(), attrs);
  return false;
}

}  // namespace

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  size_t root = path.size() >= 2 && path[1] == ':' ? 2 : 0;  // "C:\" is its own parent
  if (slash == root) return path.substr(0, root + 1);
  return path.substr(0, slash);
}

// A rename with MOVEFILE_WRITE_THROUGH is durable when it returns, and
// Windows cannot flush a directory: there is nothing left to do.
bool sync_directory(const std::string&) { return true; }

int open_for_reading(const std::string& path, FileId* id) {
  HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {  // a directory is refused here too
    set_errno_from(GetLastError());
    return -1;
  }
  if (id) {
    auto found = id_of(h);
    if (!found) {
      CloseHandle(h);
      return -1;
    }
    *id = *found;
  }
  return adopt_handle(h);
}

namespace {

std::optional<FileId> directory_id(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring dir = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
  return path_id(to_utf8(dir));
}

// Whether the handle opened for path is the file that stands at path: a
// name that leads elsewhere (a link the system follows even when asked not
// to, as a host's symbolic link under wine) ends in another directory or
// under another name.
bool handle_is_at(HANDLE h, const std::wstring& path) {
  wchar_t final_path[32768], full[32768];
  DWORD n = GetFinalPathNameByHandleW(h, final_path, 32768, FILE_NAME_NORMALIZED);
  DWORD m = GetFullPathNameW(path.c_str(), 32768, full, nullptr);
  if (n == 0 || n >= 32768 || m == 0 || m >= 32768) return false;
  std::wstring_view a(final_path, n), b(full, m);
  std::wstring_view name_a = a.substr(a.find_last_of(L"\\/") + 1), name_b = b.substr(b.find_last_of(L"\\/") + 1);
  if (CompareStringOrdinal(name_a.data(), int(name_a.size()), name_b.data(), int(name_b.size()), TRUE) != CSTR_EQUAL)
    return false;
  auto dir_a = directory_id(std::wstring(a)), dir_b = directory_id(path);
  return dir_a && dir_b && dir_a->device == dir_b->device && dir_a->inode == dir_b->inode;
}

// A leftover is removed through a handle of its own, never by name, and
// only when that handle is the file itself: a reparse point (a link, a
// junction) or a name that leads elsewhere is refused, never followed.
// A read-only leftover goes too, as unlink(2) would remove it.
bool remove_leftover(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic{};
  bool ours = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
              !(basic.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
              handle_is_at(h, path);
  if (ours && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO dispose{TRUE};
  bool removed = ours && SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
  CloseHandle(h);
  return removed;
}

}  // namespace

// A leftover is removed rather than emptied, as on POSIX; anything that
// cannot be removed as itself stays, and the name is refused.
int create_for_writing(const std::string& path) {
  std::wstring wide = to_wide(path);
  HANDLE h = create_new(wide);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
    if (!remove_leftover(wide)) {
      errno = ELOOP;
      return -1;
    }
    h = create_new(wide);
  }
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from(GetLastError());
    return -1;
  }
  return adopt_handle(h);
}

int open_discard() {
  HANDLE h = CreateFileW(L"NUL", GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? -1 : adopt_handle(h);
}

long read_at(int fd, void* buf, size_t size, uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = DWORD(offset);
  at.OffsetHigh = DWORD(offset >> 32);
  DWORD got = 0;
  DWORD want = size > 0x40000000 ? 0x40000000 : DWORD(size);
  if (ReadFile(handle_of(fd), buf, want, &got, &at)) return long(got);
  DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
  set_errno_from(error);
  return -1;
}

// No mapping on Windows: a view of a file that a failing disk can no
// longer read raises an exception in the middle of the run's copy, so every
// old file is read through read_at and the block cache.
MappedFile map_for_reading(int, uint64_t, bool) { return {}; }
void advise(const MappedFile&, Access) {}
void unmap(MappedFile& file) { file = {}; }

bool write_all(int fd, const void* buf, size_t size) {
  if (windows::is_console_fd(fd)) return windows::write_console(fd, buf, size);
  auto p = static_cast<const char*>(buf);
  HANDLE h = handle_of(fd);
  while (size > 0) {
    DWORD want = size > 0x40000000 ? 0x40000000 : DWORD(size), done = 0;
    if (!WriteFile(h, p, want, &done, nullptr) || done == 0) {
      set_errno_from(GetLastError());
      return false;
    }
    p += done;
    size -= done;
  }
  return true;
}

bool sync_and_close(int fd) {
  bool synced = FlushFileBuffers(handle_of(fd)) != 0;
  if (!synced) set_errno_from(GetLastError());
  bool closed = _close(fd) == 0;
  return synced && closed;
}

void close_file(int fd) { _close(fd); }

std::optional<FileId> file_id(int fd) { return id_of(handle_of(fd)); }

std::optional<uint64_t> file_size(int fd) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(fd), &size)) return std::nullopt;
  return uint64_t(size.QuadPart);
}

std::optional<FileId> path_id(const std::string& path) {
  HANDLE h = CreateFileW(to_wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = id_of(h);
  CloseHandle(h);
  return id;
}

// The volume is the one that holds the path, whatever letter it starts
// with: a relative path is made whole first, from the current directory.
std::optional<uint64_t> free_bytes(const std::string& path) {
  std::wstring wide = to_wide(path);
  wchar_t full[32768];
  DWORD n = GetFullPathNameW(wide.empty() ? L"." : wide.c_str(), 32768, full, nullptr);
  if (n == 0 || n >= 32768) return std::nullopt;
  std::string probe = to_utf8(std::wstring_view(full, n));
  for (;;) {
    std::string dir = probe;
    if (dir.empty() || !is_separator(dir.back())) dir += '\\';
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExW(to_wide(dir).c_str(), &available, nullptr, nullptr)) return available.QuadPart;
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY)
      return std::nullopt;
    std::string up = parent_of(probe);
    if (up == probe) return std::nullopt;
    probe = up;
  }
}

MakeResult make_directory(const std::string& path) {
  if (CreateDirectoryW(to_wide(path).c_str(), nullptr)) return MakeResult::Made;
  DWORD error = GetLastError();
  set_errno_from(error);
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MakeResult::Existed : MakeResult::Failed;
}

namespace {

// The name of to as it stands on the disk, if it exists: the replaced file
// keeps its spelling, as the case-blind lookup found it.
std::wstring existing_spelling(const std::wstring& to) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(to.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return to;
  FindClose(search);
  size_t slash = to.find_last_of(L"\\/");
  std::wstring dir = slash == std::wstring::npos ? (to.size() >= 2 && to[1] == L':' ? to.substr(0, 2) : L"")
                                                 : to.substr(0, slash + 1);
  return dir.append(std::wstring_view(found.cFileName));
}

bool same_file(const std::string& a, const std::string& b) {
  auto ida = path_id(a), idb = path_id(b);
  return ida && idb && *ida == *idb;
}

constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// MoveFileExW cannot replace a file that is still open, even where every
// handle shares deletion (the run's own old file, a virus scanner's look).
// Such a file can still be renamed: it steps aside under a name of its own,
// the new one takes its place, and the old one is deleted as its last
// handle closes. A file opened without sharing deletion (locked) refuses
// even that, and nothing changes.
bool move_past_open_file(const std::wstring& from, const std::wstring& to) {
  static unsigned count = 0;
  std::wstring aside = to + L".haldrun-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
  if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  if (!MoveFileExW(from.c_str(), to.c_str(), kMoveFlags)) {
    DWORD error = GetLastError();
    MoveFileExW(aside.c_str(), to.c_str(), kMoveFlags);
    SetLastError(error);
    return false;
  }
  delete_file(aside);
  return true;
}

bool move_over(const std::wstring& from, const std::wstring& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), kMoveFlags)) return true;
  DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
    if (move_past_open_file(from, to)) return true;
    SetLastError(error);
  }
  return false;
}

}  // namespace

// The temporary takes the replaced file's attributes, read-only included,
// before the move: a read-only file in the way loses its attribute only so
// that it can be replaced, and gets it back if the move fails.
ReplaceResult replace_file(const std::string& from, const std::string& to) {
  std::wstring wide_from = to_wide(from), wide_to = to_wide(to);
  if (GetFileAttributesW(wide_from.c_str()) == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return ReplaceResult::NoSuchFile;
  }
  if (same_file(from, to)) return ReplaceResult::Done;
  DWORD kept = GetFileAttributesW(wide_to.c_str());
  bool read_only = false;
  if (kept != INVALID_FILE_ATTRIBUTES && !(kept & FILE_ATTRIBUTE_DIRECTORY)) {
    wide_to = existing_spelling(wide_to);
    read_only = kept & FILE_ATTRIBUTE_READONLY;
    if (read_only) SetFileAttributesW(wide_to.c_str(), kept & ~DWORD(FILE_ATTRIBUTE_READONLY));
    SetFileAttributesW(wide_from.c_str(), kept);
  }
  if (!move_over(wide_from, wide_to)) {
    DWORD error = GetLastError();
    if (read_only) SetFileAttributesW(wide_to.c_str(), kept);
    set_errno_from(error);
    return ReplaceResult::Failed;
  }
  return ReplaceResult::Done;
}

bool remove_file(const std::string& path) { return delete_file(to_wide(path)); }

std::optional<std::string> own_executable_path() {
  std::wstring buf(512, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return to_utf8(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

std::string error_text(int err) { return std::strerror(err); }

}  // namespace haldrun::host
