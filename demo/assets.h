// Generated game assets with the structure of the real thing: run-length
// coded sprites, palettes, 8-bit sound samples and tile maps. Integer
// arithmetic only, so the bytes are the same on every machine.
#pragma once

#include <cstddef>

#include "demo/bytes.h"
#include "demo/random.h"

namespace avelin {

// "SP", width, height, then each row as (run, colour) pairs ending in (0, 0).
Bytes sprite(Random& rng, int width, int height);

// 256 RGB triples, 6 bits per channel: 16 ramps of 16 shades.
Bytes palette(Random& rng);

// "AVSN", rate, sample count, then unsigned 8-bit samples: notes of two
// voices with attack and decay, and a little noise. Exactly total_size bytes.
Bytes sound(Random& rng, size_t total_size, uint32_t rate = 11025);

// "AVMP", width, height, then a wall/floor layer of rooms and corridors, a
// decoration layer, object records and the map's trigger script.
Bytes level_map(Random& rng, int width, int height);

}  // namespace avelin
