// Which targets of a payload get a literal filter (literal_filter.h), on
// the writing side: those written whole by ADD commands whose literals,
// as differences against the byte before, pack smaller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace haldrun {

// Whether a packs smaller than b by more than percent hundredths of it:
// how two ways of packing are weighed, where a near tie is no choice.
constexpr bool clearly_below(size_t a, size_t b, size_t percent) { return a * (100 + percent) < b * 100; }

// The bytes one stretch of literals takes packed.
using PackedCost = std::function<size_t(std::span<const uint8_t>)>;

// Targets with fewer literals are left alone: what a filter could gain
// there is less than the measure is sure of.
constexpr size_t kFilterMeasuredFrom = 1024;

// One filter per OP_OPEN_TARGET of the streams, in their order; empty
// where no target gets one. Throws std::runtime_error where the commands
// read past the data stream.
std::vector<uint8_t> chosen_filters(std::span<const uint8_t> data, std::span<const uint8_t> commands,
                                    const PackedCost& cost);

}  // namespace haldrun
