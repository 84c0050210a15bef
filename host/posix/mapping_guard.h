// Reads through a file mapping never kill the process: a page that can no
// longer be read, because the file shrank under the mapping or the disk
// failed, becomes a page of 0xFF bytes, as a failed read is taken to give,
// and the run goes on to the stamp check that catches it.
#pragma once

#include <cstddef>

namespace haldrun::host {

// Watches [start, start + size) until forget_mapping; false when no watch
// is free, and the mapping must then not be used.
bool watch_mapping(const void* start, size_t size);
void forget_mapping(const void* start);

}  // namespace haldrun::host
