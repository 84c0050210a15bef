/*
 * Each finished file adds to running totals and redraws one status line on stderr; the destructor
 * erases it, so later output starts on an empty row.
 */
#include "pack/progress.h"

#include <cstdio>

#include "host/terminal.h"

namespace haldrun::pack {

Progress::Progress(size_t total_files, uint64_t total_bytes)
    : enabled_(host::is_terminal(host::standard_error())),
      total_files_(total_files),
      total_bytes_(total_bytes),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  if (enabled_ && files_ > 0) std::fprintf(stderr, "\r\x1b[K");
}

void Progress::file_done(uint64_t bytes) {
  ++files_;
  bytes_ += bytes;
  if (enabled_) show();
}

void Progress::show() {
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The average since construction, in millions of bytes per second; 0 while the clock shows no
  // elapsed time, which avoids dividing by zero.
  double rate = seconds > 0 ? double(bytes_) / seconds / 1e6 : 0;
  std::fprintf(stderr, "\r\x1b[K%zu/%zu files, %.1f of %.1f MB, %.1f MB/s", files_, total_files_, double(bytes_) / 1e6,
               double(total_bytes_) / 1e6, rate);
  std::fflush(stderr);
}

}  // namespace haldrun::pack
