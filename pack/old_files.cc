#include "pack/old_files.h"

#include "pack/pack_error.h"
#include "pack/whole_file.h"

namespace haldrun::pack {

OldTreeFiles::OldTreeFiles(const Plan& plan, std::string old_dir) : old_dir_(std::move(old_dir)) {
  // Any old file may be a block's source, not only the one it replaces.
  for (const OldTreeFile& f : plan.old_files) relative_[f.name] = f.relative;
}

std::span<const uint8_t> OldTreeFiles::operator()(const std::string& name) {
  if (name == held_name_ && !held_name_.empty()) return held_;
  auto found = relative_.find(name);
  if (found == relative_.end()) throw PackError("the payload opens '" + name + "', which the old tree does not hold");
  held_ = read_whole_file(old_dir_ + "/" + found->second);
  held_name_ = name;
  return held_;
}

}  // namespace haldrun::pack
