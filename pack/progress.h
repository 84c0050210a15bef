// Progress of long work on stderr, only when stderr is a terminal: files
// done, bytes and rate, on one line that is rewritten.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace haldrun::pack {

class Progress {
 public:
  Progress(size_t total_files, uint64_t total_bytes);
  ~Progress();
  void file_done(uint64_t bytes);

 private:
  void show();
  bool enabled_;
  size_t total_files_, files_ = 0;
  uint64_t total_bytes_, bytes_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace haldrun::pack
