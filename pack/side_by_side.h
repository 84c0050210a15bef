// The pack's threads share the engine's way of spreading work.
#pragma once

#include "engine/common/side_by_side.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include "pack/plan.h"

namespace haldrun::pack {
using haldrun::run_side_by_side;

// Files under this size are worked on several at a time, on up to
// kBlockThreads; small enough that those in flight weigh less than one
// large file would. Larger ones go one at a time, their matching on
// threads of its own.
inline constexpr uint64_t kSmallFile = 1 << 18;
inline constexpr unsigned kBlockThreads = 8;
inline bool is_small(const FileBlock& b) { return std::max(b.old_size, b.new_size) < kSmallFile; }
inline unsigned block_threads() { return std::min(std::max(1u, std::thread::hardware_concurrency()), kBlockThreads); }
}  // namespace haldrun::pack
