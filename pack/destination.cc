#include "pack/destination.h"

#include "host/cp437.h"

namespace haldrun::pack {

std::optional<std::string> destination_from_argument(std::string_view dir) {
  auto text = host::utf8_to_cp437(dir);
  if (!text) return std::nullopt;
  for (char& c : *text)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return *text + "\\";
}

}  // namespace haldrun::pack
