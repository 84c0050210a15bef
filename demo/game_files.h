// The individual files of the installations, old and new.
#pragma once

#include <string>

#include "demo/bytes.h"
#include "demo/program_image.h"
#include "demo/random.h"
#include "demo/resource_archive.h"

namespace avelin {

// Text files, CR LF as the game's own platform writes them.
std::string game_config(Random& rng, bool with_addon);
std::string readme(Random& rng, const std::string& title, int paragraphs);

// Resource sets; update_resources edits one as a new release would.
std::vector<Resource> sprite_set(Random& rng, size_t count, const std::string& prefix);
std::vector<Resource> sound_set(Random& rng, size_t count, size_t min_size, size_t max_size, const std::string& prefix);
std::vector<Resource> map_set(Random& rng, size_t count, int width, int height, const std::string& prefix);
void update_resources(std::vector<Resource>& set, Random& rng, std::vector<Resource> additions);

// The add-on's big archive: sprites, maps and sound, with its last entry
// sized so that the archive has exactly exact_size bytes.
Bytes addon_archive(Random& rng, size_t exact_size);

}  // namespace avelin
