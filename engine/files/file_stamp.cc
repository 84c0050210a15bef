/*
 * Stamps a path through an OldFile opened just for this, its reads uncounted, and closed again on
 * return.
 */
#include "engine/files/file_stamp.h"

#include "engine/files/old_file.h"
#include "host/dos_path.h"

namespace haldrun {

FileStamp file_stamp(std::string_view dos_path, host::PathResolver* paths) {
  OldFile file = OldFile::open(paths ? paths->to_host(dos_path) : host::to_host_path(dos_path), nullptr);
  return file.is_open() ? file.stamp() : FileStamp{};
}

}  // namespace haldrun
