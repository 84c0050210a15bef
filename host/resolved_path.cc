// A path resolved as far as it exists. Apart from the rest of host/disk.cc
// because std::filesystem's lexical rules bring the locale machinery with
// them: only haldrun-pack asks for this, and the installer stays small.
#include <filesystem>

#include "host/disk.h"
#include "host/env.h"

namespace haldrun::host {

std::optional<std::string> resolved_path(const std::string& path) {
  std::string head = path;
  std::string rest;  // what lies below head, "/a/b", as written
  for (;;) {
    if (auto real = env().real_path(head)) {
      if (real->back() == '/') real->pop_back();
      return std::filesystem::path(*real + rest).lexically_normal().string();
    }
    std::string up = parent_of(head);
    if (up == head) return std::nullopt;
    size_t slash = head.find_last_of('/');
    rest = "/" + (slash == std::string::npos ? head : head.substr(slash + 1)) + rest;
    head = up;
  }
}

}  // namespace haldrun::host
