// The pack's threads: the one way of spreading work (host/thread.h), and
// the rule of which files are worked on several at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

#include "host/thread.h"
#include "pack/plan.h"

namespace haldrun::pack {
using haldrun::host::run_side_by_side;

// Files under this size are worked on several at a time, on up to
// kBlockThreads; small enough that those in flight weigh less than one
// large file would. Larger ones go one at a time, their matching on
// threads of its own.
inline constexpr uint64_t kSmallFile = 1 << 18;
inline constexpr unsigned kBlockThreads = 8;
inline bool is_small(const FileBlock& b) { return std::max(b.old_size, b.new_size) < kSmallFile; }
inline unsigned block_threads() { return std::min(host::processors(), kBlockThreads); }
}  // namespace haldrun::pack
