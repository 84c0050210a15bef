/*
 * Turns --compress into a CompressOption, flagging a bad level in valid rather than reporting it.
 */
#include "pack/compress_option.h"

#include <charconv>
#include <string>

namespace haldrun::pack {

const char* const kBadCompressLevel = "--compress takes a level from 1 to 22, as in --compress=19";
// The message spells out 22, so a new limit must change both.
static_assert(kMostLevel == 22);

CompressOption compress_option(const Arguments& args) {
  CompressOption option;
  option.given = args.has("--compress");
  const std::string* level = args.option("--compress");
  if (!level) return option;
  int n = 0;
  auto [end, error] = std::from_chars(level->data(), level->data() + level->size(), n);
  // The end check refuses "19x", which from_chars reads as 19.
  option.valid = error == std::errc() && end == level->data() + level->size() && n >= 1 && n <= kMostLevel;
  option.packing.level = n;
  return option;
}

}  // namespace haldrun::pack
