// DOS path strings, as the installer builds them, and the POSIX paths that
// reach the disk.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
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

 private:
  friend std::string resolve_path(std::string_view, PathResolver*, std::optional<Entry>*);
  std::unordered_map<std::string, std::string> directories_;  // spelled -> found
};

}  // namespace haldrun::host
