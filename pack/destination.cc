/*
 * Pairs a typed DIR's DOS form with the existing directory it names, if any.
 */
#include "pack/destination.h"

#include "engine/files/destination.h"
#include "host/cp437.h"
#include "host/disk.h"

namespace haldrun::pack {

std::optional<Destination> destination_from_argument(std::string_view dir) {
  auto text = host::utf8_to_cp437(dir);
  if (!text) return std::nullopt;
  Destination out{destination_dir_of(*text), ""};
  // Looked up as typed, not as the CP437 text, whose bytes differ beyond ASCII.
  auto entry = host::look_through(std::string(dir));
  if (entry && entry->kind == host::Entry::Kind::Directory) out.exact = dir;
  return out;
}

}  // namespace haldrun::pack
