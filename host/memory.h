// Hints to the system about the program's own memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace haldrun::host {

// The large page the hints are made for: a block meant for them starts
// on one.
constexpr size_t kLargePage = 2 << 20;

// Env::advise_large_pages, for the whole large pages within data.
void advise_large_pages(uint8_t* data, size_t size);

}  // namespace haldrun::host
