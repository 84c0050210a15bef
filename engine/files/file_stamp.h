// A file's identity: its length and CRC (the variant of engine/format/format.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/format/format.h"
#include "host/dos_path.h"

namespace haldrun {

// The stamp of a DOS path; (0, 0) when it cannot be opened for reading.
FileStamp file_stamp(std::string_view dos_path, host::PathResolver* paths = nullptr);

}  // namespace haldrun
