#include "host/text_out.h"

#include <string>

#include "host/cp437.h"
#include "host/disk.h"

namespace haldrun::host {

void write_text(int fd, std::string_view cp437) {
  std::string utf8 = cp437_to_utf8(cp437);
  write_all(fd, utf8.data(), utf8.size());
}

void write_shown_text(int fd, std::string_view cp437) {
  std::string utf8 = cp437_to_shown_utf8(cp437, LineEnds::Keep);
  write_all(fd, utf8.data(), utf8.size());
}

}  // namespace haldrun::host
