// Words for generated names and texts: French, as the game is.
#pragma once

#include <cstdint>
#include <string>

#include "demo/random.h"

namespace avelin {

std::string routine_name(Random& rng, uint32_t id);  // "AfficheCarte_12"
std::string creature_name(Random& rng);              // "Gobelin", at most 11 chars
std::string sentence(Random& rng);                   // one line of text, no line end
std::string paragraph(Random& rng, int sentences);   // wrapped at 72 columns, CR LF

}  // namespace avelin
