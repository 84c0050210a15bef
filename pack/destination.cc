#include "pack/destination.h"

#include <sys/stat.h>

#include "engine/destination.h"
#include "host/cp437.h"

namespace haldrun::pack {

std::optional<Destination> destination_from_argument(std::string_view dir) {
  auto text = host::utf8_to_cp437(dir);
  if (!text) return std::nullopt;
  Destination out{destination_dir_of(*text), ""};
  struct stat st;
  if (stat(std::string(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.exact = dir;
  return out;
}

}  // namespace haldrun::pack
