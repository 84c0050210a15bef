#include "host/dos_path.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "host/ascii.h"
#include "host/cp437.h"
#include "host/env.h"

namespace haldrun::host {

namespace {

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// A name without a letter has no other spelling (the run's own "0.$$$").
bool has_letter(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return ascii_lower(c) != ascii_upper(c); });
}

struct Existing {
  std::string spelling;
  bool is_directory;
  std::optional<Entry> entry;  // as the lookup found it; none for "." and ".."
};

// The spelling of name as it exists in dir, if it exists in any case.
std::optional<Existing> existing_spelling(const std::string& dir, std::string_view name) {
  if (name == "." || name == "..") return Existing{std::string(name), true, std::nullopt};
  auto is_directory = [](const std::optional<Entry>& e) { return e && e->kind == Entry::Kind::Directory; };
  if (auto exact = env().look_at(join(dir, name), false)) return Existing{std::string(name), is_directory(exact), exact};
  // No entry can match a name without a letter that the exact look did not find.
  if (errno == ENOENT && !has_letter(name)) return std::nullopt;
  auto names = env().list_directory(dir);
  if (!names) return std::nullopt;
  const std::string* best = nullptr;
  for (const std::string& entry : *names)
    if (equal_ignoring_ascii_case(entry, name) && (!best || entry < *best)) best = &entry;
  if (!best) return std::nullopt;
  auto entry = env().look_at(join(dir, *best), false);
  return Existing{*best, is_directory(entry), entry};
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Drops a leading drive ("C:"), which stands for the current directory.
bool strip_drive(std::string_view& path) {
  bool drive = path.size() >= 2 && path[1] == ':' && ascii_lower(path[0]) >= 'a' && ascii_lower(path[0]) <= 'z';
  if (drive) path.remove_prefix(2);
  return drive;
}

}  // namespace

std::string resolve_path(std::string_view dos_path, PathResolver* memo, std::optional<Entry>* seen,
                         bool last_as_spelled) {
  std::string utf8 = cp437_to_utf8(dos_path);
  std::string_view rest = utf8;
  std::string path, spelled;
  if (!strip_drive(rest) && !rest.empty() && rest[0] == '/') path = spelled = "/";

  bool parent_exists = true;
  std::optional<Entry> last;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::string_view name = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (name.empty()) continue;
    spelled = join(spelled, name);
    if (memo) {
      auto known = memo->directories_.find(spelled);
      if (known != memo->directories_.end()) {
        path = known->second;
        parent_exists = true;
        last.reset();
        continue;
      }
    }
    // A last name of one spelling is that spelling whatever stands there:
    // it is looked at only when the caller asks what does.
    bool spelled_alike = rest.empty() && !seen && (last_as_spelled || !has_letter(name));
    std::optional<Existing> found;
    if (parent_exists && !spelled_alike) found = existing_spelling(path, name);
    parent_exists = found.has_value();
    last = found ? std::move(found->entry) : std::nullopt;
    path = join(path, found ? std::string_view(found->spelling) : name);
    // A component with more after it is taken as a directory.
    if (memo && found && (found->is_directory || !rest.empty())) memo->directories_.emplace(spelled, path);
    if (memo && found && found->is_directory) memo->found_directories_.insert(spelled);
  }
  if (seen) *seen = std::move(last);
  return path.empty() ? "." : path;
}

namespace {

// The components of a path as resolve_path walks them, and whether it
// starts at the root; a leading drive is dropped, and a path with one
// starts where the current directory does.
std::vector<std::string> components(std::string_view path, bool& rooted) {
  rooted = !strip_drive(path) && !path.empty() && path[0] == '/';
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    if (i > start) out.emplace_back(path.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

}  // namespace

void PathResolver::pin(std::string_view dos_dir, const std::string& host_dir) {
  std::string utf8 = cp437_to_utf8(dos_dir);
  bool dos_rooted = false, host_rooted = false;
  std::vector<std::string> spelled_parts = components(utf8, dos_rooted);
  // On the host "\\" and ':' are plain bytes of a name: such a directory
  // is left to the lookup.
  if (host_dir.find('\\') != std::string::npos || host_dir.find(':') != std::string::npos) return;
  std::vector<std::string> host_parts = components(host_dir, host_rooted);
  if (spelled_parts.size() != host_parts.size() || dos_rooted != host_rooted) return;
  std::string spelled = dos_rooted ? "/" : "", path = spelled;
  for (size_t i = 0; i < host_parts.size(); ++i) {
    spelled = join(spelled, spelled_parts[i]);
    path = join(path, host_parts[i]);
    directories_[spelled] = path;
  }
}

std::string to_host_path(std::string_view dos_path) { return resolve_path(dos_path, nullptr, nullptr, false); }

std::string PathResolver::to_host(std::string_view dos_path) { return resolve_path(dos_path, this, nullptr, false); }

std::string PathResolver::to_host(std::string_view dos_path, std::optional<Entry>& seen) {
  return resolve_path(dos_path, this, &seen, false);
}

std::string PathResolver::to_host_as_spelled(std::string_view dos_path) {
  return resolve_path(dos_path, this, nullptr, true);
}

bool PathResolver::found_directory(std::string_view dos_dir) const {
  bool rooted = false;
  std::string spelled;
  for (const std::string& part : components(cp437_to_utf8(dos_dir), rooted)) spelled = join(spelled, part);
  return found_directories_.count(rooted ? "/" + spelled : spelled) > 0;
}

}  // namespace haldrun::host
