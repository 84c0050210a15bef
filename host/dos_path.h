// DOS path strings, as the installer builds them, and the POSIX paths that
// reach the disk.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>

#include "host/env.h"

namespace haldrun::host {

// CP437 to UTF-8; "\" and "/" both separate, empty components are dropped;
// a leading drive ("C:") is the current directory, a leading "/" the root;
// each existing component is matched case-insensitively (exact spelling
// first, else the first match in byte order), a missing one kept as spelled.
std::string to_host_path(std::string_view dos_path);

// The same translation, remembering the directories on the way that it has
// matched once: a run resolves the same few directories thousands of times.
// A remembered directory is taken to stay where it was found; a name that
// is still missing is looked up again each time, as the run creates files
// and directories.
class PathResolver {
 public:
  std::string to_host(std::string_view dos_path);
  // The same, and in seen what stands at the path as the lookup of its last
  // name found it (not followed); nullopt where that name was not looked at
  // (a remembered directory) or was not there. The caller that stats the
  // path next can take this instead.
  std::string to_host(std::string_view dos_path, std::optional<Entry>& seen);
  // The directory dos_dir is host_dir, and each of its parents the parent
  // of the same depth, whatever spelling a lookup would find: a directory
  // named on a command line exactly as it exists. Nothing is pinned when
  // the two have different numbers of components.
  void pin(std::string_view dos_dir, const std::string& host_dir);

  // The directories as to_host resolves them, the last name as spelled and
  // not looked at: what a lookup would pick when that spelling exists.
  std::string to_host_as_spelled(std::string_view dos_path);
  // Opens dos_path with try_open (true when a path opened): as spelled
  // first, so an existing name costs no look of its own; then, when that
  // fails, as the lookup matches it, if that is another path. Returns the
  // path last tried.
  template <typename TryOpen>
  std::string open_spelled_first(std::string_view dos_path, TryOpen try_open) {
    std::string path = to_host_as_spelled(dos_path);
    if (try_open(path)) return path;
    std::string matched = to_host(dos_path);
    if (matched != path) try_open(matched);
    return matched;
  }

  // Whether a lookup of this run found dos_dir as a directory (a pinned
  // one need not exist).
  bool found_directory(std::string_view dos_dir) const;

 private:
  friend std::string resolve_path(std::string_view, PathResolver*, std::optional<Entry>*, bool);
  std::unordered_map<std::string, std::string> directories_;  // spelled -> found
  std::unordered_set<std::string> found_directories_;        // spelled, seen to be directories
};

}  // namespace haldrun::host
