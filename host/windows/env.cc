// The system's Env on Windows: every file call through the wide-character
// Win32 API. Where Windows needs more than one call to do what the POSIX
// call does (a rename over a read-only or open file, a removal that must
// not follow a link, free space of a path that does not exist yet), the
// few calls stay together here, so that the steps of host/disk.cc keep
// their meaning.
#include "host/env.h"

#include <cerrno>
#include <string>

#include "host/windows/wide.h"

namespace haldrun::host {

using windows::handle;
using windows::native;
using windows::set_errno_from;
using windows::to_utf8;
using windows::to_wide;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

File owned(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from(GetLastError());
    return File();
  }
  return File(native(h));
}

HANDLE open_existing(const std::wstring& path, DWORD access, DWORD flags) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

FileId id_from(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

std::optional<FileId> id_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    set_errno_from(GetLastError());
    return std::nullopt;
  }
  return id_from(info);
}

std::optional<FileId> id_of(const std::wstring& path) {
  HANDLE h = open_existing(path, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from(GetLastError());
    return std::nullopt;
  }
  auto id = id_of(h);
  CloseHandle(h);
  return id;
}

std::wstring directory_of(std::wstring_view path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring_view::npos ? L"." : std::wstring(path.substr(0, slash + 1));
}

// Whether the handle opened for path is the file that stands at path: a
// name that leads elsewhere (a link the system follows even when asked
// not to, as a host's symbolic link under wine) ends in another directory
// or under another name.
bool handle_is_at(HANDLE h, const std::wstring& path) {
  wchar_t final_path[32768], full[32768];
  DWORD n = GetFinalPathNameByHandleW(h, final_path, 32768, FILE_NAME_NORMALIZED);
  DWORD m = GetFullPathNameW(path.c_str(), 32768, full, nullptr);
  if (n == 0 || n >= 32768 || m == 0 || m >= 32768) return false;
  std::wstring_view a(final_path, n), b(full, m);
  std::wstring_view name_a = a.substr(a.find_last_of(L"\\/") + 1), name_b = b.substr(b.find_last_of(L"\\/") + 1);
  if (CompareStringOrdinal(name_a.data(), int(name_a.size()), name_b.data(), int(name_b.size()), TRUE) != CSTR_EQUAL)
    return false;
  auto dir_a = id_of(directory_of(a)), dir_b = id_of(directory_of(b));
  return dir_a && dir_b && dir_a->same_file_as(*dir_b);
}

// What stands at path, through a handle that does not follow a reparse
// point; a name that leads elsewhere anyway is a link.
std::optional<Entry> entry_at(const std::wstring& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = open_existing(path, FILE_READ_ATTRIBUTES, flags);
  if (h == INVALID_HANDLE_VALUE) {
    set_errno_from(GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(h, &info);
  if (!known) set_errno_from(GetLastError());
  bool elsewhere = known && !follow && !handle_is_at(h, path);
  CloseHandle(h);
  if (!known) return std::nullopt;
  Entry entry;
  entry.id = id_from(info);
  entry.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || elsewhere) entry.kind = Entry::Kind::Symlink;
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) entry.kind = Entry::Kind::Directory;
  return entry;
}

bool set_read_only(const std::wstring& path, bool read_only) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  DWORD wanted = read_only ? attrs | FILE_ATTRIBUTE_READONLY : attrs & ~DWORD(FILE_ATTRIBUTE_READONLY);
  return wanted == attrs || SetFileAttributesW(path.c_str(), wanted ? wanted : FILE_ATTRIBUTE_NORMAL);
}

// The name of to as it stands on the disk: the replaced file keeps its
// spelling, as a lookup without case found it.
std::wstring existing_spelling(const std::wstring& to) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(to.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return to;
  FindClose(search);
  size_t slash = to.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : to.substr(0, slash + 1)).append(found.cFileName);
}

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
  set_read_only(aside, false);
  DeleteFileW(aside.c_str());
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

// Makes pattern's last six "X" a number until done() says the name served
// (made, or failed for another reason than being taken).
template <class Done>
void with_unique_name(std::string& pattern, Done done) {
  size_t x = pattern.rfind("XXXXXX");
  if (x == std::string::npos) {
    errno = EINVAL;
    return;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char unique[8];
    snprintf(unique, sizeof unique, "%06u",
             unsigned((GetTickCount() * 7919u + GetCurrentProcessId() + attempt) % 1000000));
    pattern.replace(x, 6, unique);
    if (done()) return;
  }
}

class WindowsEnv : public Env {
 public:
  File open_for_reading(const std::string& path) override {
    return owned(open_existing(to_wide(path), GENERIC_READ, FILE_ATTRIBUTE_NORMAL));  // a directory fails here
  }
  // Shared for deletion so that the open temporary can still be renamed, as
  // a payload may install a target before it closes it.
  File create_new(const std::string& path) override {
    return owned(CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  }
  File open_for_writing(const std::string& path) override {
    return owned(open_existing(to_wide(path), GENERIC_WRITE, 0));
  }
  File create_temporary(std::string& pattern) override {
    File file;
    with_unique_name(pattern, [&] { return bool(file = create_new(pattern)) || errno != EEXIST; });
    return file;
  }
  File open_discard() override { return owned(open_existing(L"NUL", GENERIC_WRITE, 0)); }

  long read_at(NativeHandle file, void* buf, size_t size, uint64_t offset) override {
    OVERLAPPED at{};
    at.Offset = DWORD(offset);
    at.OffsetHigh = DWORD(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handle(file), buf, size > 0x40000000 ? 0x40000000 : DWORD(size), &got, &at)) return long(got);
    DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    set_errno_from(error);
    return -1;
  }
  long write(NativeHandle file, const void* buf, size_t size) override {
    DWORD done = 0;
    if (!WriteFile(handle(file), buf, size > 0x40000000 ? 0x40000000 : DWORD(size), &done, nullptr)) {
      set_errno_from(GetLastError());
      return -1;
    }
    return long(done);
  }
  bool sync(NativeHandle file) override { return ok(FlushFileBuffers(handle(file))); }
  bool close(NativeHandle file) override { return ok(CloseHandle(handle(file))); }
  std::optional<FileId> identity(NativeHandle file) override { return id_of(handle(file)); }
  // Permission bits stand for the read-only attribute: no write bit, read-only.
  bool set_mode(NativeHandle file, unsigned mode) override {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle(file), FileBasicInfo, &basic, sizeof basic)) return ok(false);
    basic.FileAttributes = (mode & 0222) ? basic.FileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY)
                                         : basic.FileAttributes | FILE_ATTRIBUTE_READONLY;
    return ok(SetFileInformationByHandle(handle(file), FileBasicInfo, &basic, sizeof basic));
  }
  // No mapping: a view of a file that a failing disk can no longer read
  // raises an exception in the middle of the run's copy, so every old file
  // is read through read_at and the block cache.
  MappedFile map(NativeHandle, uint64_t, bool) override { return {}; }
  void advise(const MappedFile&, Access) override {}
  void unmap(const MappedFile&) override {}

  std::optional<Entry> look_at(const std::string& path, bool follow) override {
    return entry_at(to_wide(path), follow);
  }
  std::optional<std::string> read_link(const std::string&) override {
    errno = EINVAL;
    return std::nullopt;
  }
  std::optional<std::vector<std::string>> list_directory(const std::string& path) override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((to_wide(path) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      set_errno_from(GetLastError());
      return std::nullopt;
    }
    std::vector<std::string> names;
    do {
      std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(to_utf8(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }
  // The volume that holds the path, or its nearest existing parent,
  // whatever letter it starts with: a relative path is made whole first,
  // from the current directory, so AVELIN\ is not drive A:.
  std::optional<uint64_t> free_bytes(const std::string& path) override {
    wchar_t full[32768];
    DWORD n = GetFullPathNameW(path.empty() ? L"." : to_wide(path).c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768) return ok(false), std::nullopt;
    std::wstring probe(full, n);
    for (;;) {
      if (probe.back() != L'\\' && probe.back() != L'/') probe += L'\\';
      ULARGE_INTEGER available;
      if (GetDiskFreeSpaceExW(probe.c_str(), &available, nullptr, nullptr)) return available.QuadPart;
      DWORD error = GetLastError();
      size_t slash = probe.find_last_of(L"\\/", probe.size() - 2);
      if ((error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY) ||
          slash == std::wstring::npos) {
        set_errno_from(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_INVALID_DRIVE : error);
        return std::nullopt;
      }
      probe.resize(slash + 1);
    }
  }
  std::optional<uint64_t> block_size(const std::string& path) override {
    DWORD sectors, bytes, free_clusters, clusters;
    std::wstring root = to_wide(path.substr(0, 3));
    if (!GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &free_clusters, &clusters)) return ok(false), std::nullopt;
    return uint64_t(sectors) * bytes;
  }
  MakeResult make_directory(const std::string& path) override {
    if (CreateDirectoryW(to_wide(path).c_str(), nullptr)) return MakeResult::Made;
    DWORD error = GetLastError();
    set_errno_from(error);
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MakeResult::Existed : MakeResult::Failed;
  }
  bool make_temporary_directory(std::string& pattern) override {
    MakeResult made = MakeResult::Failed;
    with_unique_name(pattern, [&] { return (made = make_directory(pattern)) != MakeResult::Existed; });
    return made == MakeResult::Made;
  }
  // rename(2) as Windows does it: onto itself nothing changes; a replaced
  // file hands on its attributes (read-only, hidden, system) and keeps its
  // spelling; a read-only file in the way loses its attribute only to be
  // replaced and gets it back if the move fails.
  bool rename(const std::string& from, const std::string& to) override {
    std::wstring wide_from = to_wide(from), wide_to = to_wide(to);
    auto from_id = id_of(wide_from), to_id = id_of(wide_to);
    if (!from_id) return false;
    if (to_id && from_id->same_file_as(*to_id)) return true;
    DWORD kept = GetFileAttributesW(wide_to.c_str());
    bool read_only = false;
    if (kept != INVALID_FILE_ATTRIBUTES && !(kept & FILE_ATTRIBUTE_DIRECTORY)) {
      wide_to = existing_spelling(wide_to);
      read_only = kept & FILE_ATTRIBUTE_READONLY;
      if (read_only) set_read_only(wide_to, false);
      SetFileAttributesW(wide_from.c_str(), kept);
    }
    if (move_over(wide_from, wide_to)) return true;
    DWORD error = GetLastError();
    if (read_only) set_read_only(wide_to, true);
    set_errno_from(error);
    return false;
  }
  bool set_mode(const std::string& path, unsigned mode) override {
    return ok(set_read_only(to_wide(path), !(mode & 0222)));
  }
  // Through a handle of its own, and only when that handle is the file
  // itself: a reparse point goes as itself, a name that leads elsewhere
  // stays. A read-only file goes too, as unlink(2) would remove it.
  bool remove_file(const std::string& path) override {
    std::wstring wide = to_wide(path);
    HANDLE h = open_existing(wide, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return ok(false);
    FILE_BASIC_INFO basic{};
    bool itself = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
                  !(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                  ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || handle_is_at(h, wide));
    if (itself && (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
      basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO dispose{TRUE};
    bool removed = itself && SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
    if (!itself) SetLastError(ERROR_ACCESS_DENIED);
    DWORD error = GetLastError();
    CloseHandle(h);
    if (!removed) set_errno_from(error);
    return removed;
  }
  bool remove_directory(const std::string& path) override { return ok(RemoveDirectoryW(to_wide(path).c_str())); }
  // MOVEFILE_WRITE_THROUGH makes each rename durable when it returns, and
  // Windows has no flush of a directory: nothing is left to do.
  bool sync_directory(const std::string&) override { return true; }
  std::optional<std::string> real_path(const std::string& path) override {
    HANDLE h = open_existing(to_wide(path), 0, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return ok(false), std::nullopt;
    wchar_t buf[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buf, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= 32768) return std::nullopt;
    std::wstring_view p(buf, n);
    if (p.substr(0, 4) == L"\\\\?\\") p.remove_prefix(4);
    return to_utf8(p);
  }
  bool can_write_in(const std::string& dir) override {
    DWORD attrs = GetFileAttributesW(to_wide(dir).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_READONLY);
  }
  std::optional<std::string> own_executable_path() override {
    std::wstring buf(512, L'\0');
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
      if (n == 0) return ok(false), std::nullopt;
      if (n < buf.size()) return to_utf8(std::wstring_view(buf.data(), n));
      buf.resize(buf.size() * 2);
    }
  }

 private:
  static bool ok(BOOL done) {
    if (!done) set_errno_from(GetLastError());
    return done != 0;
  }
};

}  // namespace

Env& system_env() {
  static WindowsEnv windows_env;
  return windows_env;
}

}  // namespace haldrun::host
