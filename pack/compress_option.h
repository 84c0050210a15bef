// --compress and --compress=LEVEL, as build and attach take them.
#pragma once

#include "engine/format/payload_packer.h"
#include "pack/args.h"

namespace haldrun::pack {

struct CompressOption {
  bool given = false;
  bool valid = true;  // false for a level that is not a number from 1 to kMostLevel
  Packing packing;
};
CompressOption compress_option(const Arguments& args);

// The complaint for an option that is not valid.
extern const char* const kBadCompressLevel;

}  // namespace haldrun::pack
