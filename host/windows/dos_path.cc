// On Windows a DOS path is a host path as it stands: the drive is a real
// drive and names match without regard to case natively, so nothing is
// looked up. Code page 437 becomes UTF-8 (and UTF-16 at the API), and each
// "\" becomes "/", which Windows takes alike and host/disk.cc splits on.
#include "host/dos_path.h"

#include <algorithm>

#include "host/cp437.h"

namespace haldrun::host {

std::string resolve_path(std::string_view dos_path, PathResolver*, std::optional<Entry>* seen, bool) {
  if (seen) seen->reset();  // nothing is looked up
  std::string path = cp437_to_utf8(dos_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path.empty() ? "." : path;
}

std::string to_host_path(std::string_view dos_path) { return resolve_path(dos_path, nullptr, nullptr, false); }

std::string PathResolver::to_host(std::string_view dos_path) { return resolve_path(dos_path, this, nullptr, false); }

std::string PathResolver::to_host(std::string_view dos_path, std::optional<Entry>& seen) {
  return resolve_path(dos_path, this, &seen, false);
}

std::string PathResolver::to_host_as_spelled(std::string_view dos_path) { return to_host(dos_path); }

// Nothing is looked up, so no directory is known to be there: a mkdir tells.
bool PathResolver::found_directory(std::string_view) const { return false; }

// The system finds the directory under either spelling.
void PathResolver::pin(std::string_view, const std::string&) {}

}  // namespace haldrun::host
