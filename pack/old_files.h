// The old tree's files by their payload names, read as a payload's
// commands open them: what the REPLACE differences of a compressed
// payload are taken against.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "pack/plan.h"

namespace haldrun::pack {

class OldTreeFiles {
 public:
  OldTreeFiles(const Plan& plan, std::string old_dir);
  // The file under a payload name, read whole; valid until the next call.
  // PackError for a name the old tree does not hold.
  std::span<const uint8_t> operator()(const std::string& name);

 private:
  std::string old_dir_;
  std::map<std::string, std::string> relative_;  // payload name to path in the tree
  std::string held_name_;
  std::vector<uint8_t> held_;  // one at a time: the walk opens them in turn
};

}  // namespace haldrun::pack
